/*
 * Synthesises one speech-like phrase, encodes it once into 20 ms payloads and sends it to a local
 * voice server again and again, with heartbeats, texts and positions besides. The constructor
 * prepares the payloads and then starts a thread whose loop keeps a due time for each kind of
 * message. That thread does all the sending; other threads follow it through atomic counters and
 * end it through an atomic flag. Heartbeats go on during a phrase, while texts and position texts
 * wait until it is over.
 */
#include "support/DemoStation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <numbers>
#include <span>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Audio/OpusCodec.h"

namespace ptt::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrame = std::chrono::milliseconds(20);
constexpr auto kHeartbeatInterval = std::chrono::seconds(2);
constexpr int kRate = 16000;
constexpr size_t kFrameSamples = 320;  // 20 ms at 16 kHz

const char* const kTexts[] = {
    "这里是演示电台 DEMO9，本地演示信号测试，收到请回复",
    "演示电台 DEMO9：正在绕圈移动，地图上能看到轨迹",
    "演示电台 DEMO9：每隔一会儿讲一句话，可以回放",
};

// "[loc]" latitude "," longitude with six decimals and '.' whatever the
// process's locale.
std::string locationText(double latitude, double longitude) {
    char buffer[64];
    std::string out = "[loc]";
    auto r = std::to_chars(buffer, buffer + sizeof buffer, latitude, std::chars_format::fixed, 6);
    // to_chars writes no terminating zero, so the text is taken up to r.ptr.
    out.append(buffer, r.ptr);
    out += ',';
    r = std::to_chars(buffer, buffer + sizeof buffer, longitude, std::chars_format::fixed, 6);
    out.append(buffer, r.ptr);
    return out;
}

}  // namespace

std::vector<int16_t> DemoStation::phraseSamples() {
    // Six syllables of a buzzy vowel: harmonics of a falling pitch, shaped
    // by two formant-like peaks, each syllable with its own rise and fall.
    std::vector<int16_t> out;
    const double formants[][2] = {{700, 1200}, {400, 2000}, {600, 1000}, {300, 2300}, {500, 1500}, {650, 1100}};
    double phase = 0;
    for (int syllable = 0; syllable < 6; ++syllable) {
        const int length = kRate * 26 / 100;
        for (int i = 0; i < length; ++i) {
            const double t = static_cast<double>(i) / length;
            const double f0 = 170 - 40 * (syllable * length + i) / (6.0 * length) + 15 * std::sin(t * std::numbers::pi);
            // The phase is summed step by step and carried across syllables; computing it afresh
            // from the changing f0 would make the waveform jump.
            phase += 2 * std::numbers::pi * f0 / kRate;
            double sample = 0;
            // Staying under 3400 Hz keeps the harmonics below the 4 kHz limit of the 8 kHz G.711
            // version. At 170 Hz that leaves 19 of them.
            for (int h = 1; h * f0 < 3400; ++h) {
                const double f = h * f0;
                double gain = 0;
                for (double formant : formants[syllable]) gain += 1.0 / (1.0 + std::pow((f - formant) / 150.0, 2));
                sample += gain * std::sin(h * phase) / h;
            }
            const double envelope = std::sin(t * std::numbers::pi);
            out.push_back(static_cast<int16_t>(std::clamp(6000.0 * envelope * sample, -30000.0, 30000.0)));
        }
        out.insert(out.end(), kRate * 8 / 100, 0);  // a short pause
    }
    // The constructor steps by whole frames. Six syllables of 4160 samples, each with a pause of
    // 1280, give 32640, exactly 102 frames; one more is still added, so the phrase is 103 frames
    // or 2.06 s.
    out.resize((out.size() / kFrameSamples + 1) * kFrameSamples, 0);
    return out;
}

std::pair<double, double> DemoStation::positionAt(const Options& options, std::chrono::milliseconds elapsed) {
    const double lap = std::chrono::duration<double>(options.lapTime).count();
    // The station starts due east and goes anticlockwise, and the remainder folds time into one
    // lap. With a 600 s lap, 750 s becomes 150 s, a quarter turn, so the point is due north.
    const double angle = 2 * std::numbers::pi * std::fmod(std::chrono::duration<double>(elapsed).count(), lap) / lap;
    constexpr double kMetresPerDegree = 111320.0;
    const double latitude = options.centreLatitude + options.radiusMetres * std::sin(angle) / kMetresPerDegree;
    // A degree of longitude shrinks with the cosine of the latitude, so the offset in degrees
    // grows to keep the path round.
    const double longitude = options.centreLongitude + options.radiusMetres * std::cos(angle) /
                                                           (kMetresPerDegree * std::cos(options.centreLatitude * std::numbers::pi / 180));
    return {latitude, longitude};
}

// The port is read from options_, as the parameter has been moved from; this relies on options_
// being declared before server_.
DemoStation::DemoStation(Options options) : options_(std::move(options)), server_{0x7F000001, options_.serverPort} {
    const std::vector<int16_t> phrase = phraseSamples();
    std::unique_ptr<OpusCodec> opus;
    if (options_.opus) opus = std::make_unique<OpusCodec>(false);
    for (size_t at = 0; at + kFrameSamples <= phrase.size(); at += kFrameSamples) {
        std::span<const int16_t> piece(phrase.data() + at, kFrameSamples);
        if (opus) {
            frames_.push_back(opus->encode(piece));
        } else {
            // 8 kHz for G.711: each pair of samples averaged.
            std::vector<int16_t> narrow(kFrameSamples / 2);
            for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = static_cast<int16_t>((piece[2 * i] + piece[2 * i + 1]) / 2);
            frames_.push_back(G711Codec::encode(narrow));
        }
    }
    // Started last, since run() reads frames_ without a lock.
    thread_ = std::thread([this] { run(); });
}

DemoStation::~DemoStation() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void DemoStation::send(const kzv21::Datagram& datagram) { socket_.sendTo(server_, datagram.encode()); }

void DemoStation::run() {
    const auto start = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start); };
    auto nextHeartbeat = start;
    auto nextPhrase = start + options_.firstPhraseAfter;
    auto nextText = start + options_.firstPhraseAfter + std::chrono::seconds(3);
    auto nextPosition = start + std::chrono::seconds(1);
    auto nextFrame = start;
    size_t frame = 0;
    bool talking = false;
    // Tells whether an event is due and moves its time on. With a 5 s interval and next at 1 s, a
    // call at 1.01 s sets 6 s, but a call at 20 s sets 25 s.
    const auto due = [](Clock::time_point& next, std::chrono::milliseconds interval, Clock::time_point now) {
        if (interval.count() <= 0 || now < next) return false;
        next += interval;
        if (next < now) next = now + interval;  // after a stall, no burst of catching up
        return true;
    };

    while (!stopping_) {
        const auto now = Clock::now();
        const auto [latitude, longitude] = positionAt(options_, elapsed());
        if (now >= nextHeartbeat) {
            send(kzv21::heartbeat(options_.callSign, options_.ssid)
                     .withPosition(static_cast<float>(latitude), static_cast<float>(longitude)));
            nextHeartbeat += kHeartbeatInterval;
        }
        if (!talking && due(nextPhrase, options_.phraseInterval, now)) {
            talking = true;
            frame = 0;
            nextFrame = now;
        }
        // The frames go out on a 20 ms grid, as a talking station sends them.
        while (talking && Clock::now() >= nextFrame) {
            const std::vector<uint8_t>& payload = frames_[frame];
            send(options_.opus ? kzv21::opus(options_.callSign, options_.ssid, seq_++, payload)
                               : kzv21::voice(options_.callSign, options_.ssid, seq_++, payload));
            // Counting on from the planned time keeps delays from adding up. A pass that comes 45
            // ms late sends the frames due at 0, 20 and 40 ms in a row, so none is skipped.
            nextFrame += kFrame;
            if (++frame == frames_.size()) {
                talking = false;
                ++phrases_;
            }
        }
        // With talking tested first, a text that falls due during a phrase keeps its due time and
        // goes out once the phrase has ended.
        if (!talking && due(nextText, options_.textInterval, now)) {
            send(kzv21::text(options_.callSign, options_.ssid, kTexts[texts_ % std::size(kTexts)]));
            ++texts_;
        }
        if (!talking && due(nextPosition, options_.positionInterval, now)) {
            send(kzv21::text(options_.callSign, options_.ssid, locationText(latitude, longitude)));
            ++positions_;
        }
        // Whatever the server sends (heartbeat answers, others' turns) is
        // read and dropped; the wait paces the loop.
        socket_.receive(talking ? std::chrono::milliseconds(2) : std::chrono::milliseconds(20));
    }
}

}  // namespace ptt::test

/*
 * Simulates a sound device in memory: a generated or decoded signal stands in for the microphone,
 * and what the speaker plays is kept for later reading. The device and its streams share one Core;
 * control calls lock its mutex, apply an injected failure or do their work, and log the result,
 * while cycles exchange data with the control side through atomics. A cycle renders the installed
 * source, mixes in the echo of earlier output, runs the input callback, then the render callback,
 * and stores the output in the capture ring and the speaker history. A stream has to be
 * initialized before it starts, and its callbacks can change only while it is stopped.
 */
#include "PTTInfra/Audio/VirtualAudioDevice.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <thread>

#include "PTTInfra/Runtime/Atomics.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Runtime/ThreadPriority.h"

namespace ptt {

// ---------------------------------------------------------------- sources

VirtualInputSource VirtualInputSource::silence() { return VirtualInputSource(); }

VirtualInputSource VirtualInputSource::tone(double frequencyHz, float amplitude) {
    // The finite check comes first because a NaN would pass both range comparisons. The upper
    // limit also keeps the phase step in render() at or below half a turn per sample.
    if (!std::isfinite(frequencyHz) || frequencyHz < 0 || frequencyHz > kAudioDeviceSampleRate / 2)
        throw std::invalid_argument(strf("tone frequency %g Hz is outside 0 to 24000 Hz", frequencyHz));
    if (!std::isfinite(amplitude)) throw std::invalid_argument("tone amplitude must be finite");
    VirtualInputSource s;
    s.kind_ = Kind::tone;
    s.frequency_ = frequencyHz;
    s.amplitude_ = amplitude;
    return s;
}

VirtualInputSource VirtualInputSource::samples(std::vector<float> samples, bool loop) {
    VirtualInputSource s;
    s.kind_ = Kind::samples;
    // The vector is held as shared and const, so copies of the source share one block of samples
    // and a cycle can read it while other copies exist.
    s.samples_ = std::make_shared<const std::vector<float>>(std::move(samples));
    s.loop_ = loop;
    return s;
}

namespace {

// Little-endian whatever the host's byte order: the bytes 0x34 0x12 give 0x1234.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift, so a high top byte never shifts into the sign
// bit of an int. The bytes 80 BB 00 00 give 0xBB80, which is 48000.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint16_t kWavPcm = 1;
constexpr uint16_t kWavFloat = 3;
constexpr uint16_t kWavExtensible = 0xFFFE;

// Walks the chunks in file order, skipping unknown ones, and returns the first channel of the
// first data chunk as floats. The format chunk has to come earlier, since its fields decide how
// the data is read. The overall length stored in the RIFF header is not consulted; bounds come
// from size alone.
std::vector<float> decodeWav(const uint8_t* data, size_t size) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        throw AudioFileError("not a RIFF/WAVE file");
    size_t pos = 12;
    bool haveFormat = false;
    uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
    uint32_t rate = 0;
    // A chunk header takes 8 bytes, so a shorter tail ends the walk. This also keeps bodyAt at or
    // below size, which the subtraction in the next bounds check relies on.
    while (pos + 8 <= size) {
        const uint8_t* chunk = data + pos;
        const size_t chunkSize = le32(chunk + 4);
        const size_t bodyAt = pos + 8;
        if (chunkSize > size - bodyAt) throw AudioFileError("a chunk runs past the end of the file");
        const uint8_t* body = data + bodyAt;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunkSize < 16) throw AudioFileError("the format chunk is too short");
            format = le16(body);
            channels = le16(body + 2);
            rate = le32(body + 4);
            blockAlign = le16(body + 12);
            bits = le16(body + 14);
            if (format == kWavExtensible) {
                // The sub-format is read at offset 24 of the body, beyond the 16 bytes a plain
                // format chunk guarantees, so the longer layout has to be proven first.
                if (chunkSize < 40) throw AudioFileError("the extensible format chunk is too short");
                format = le16(body + 24);  // first two bytes of the sub-format GUID
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) throw AudioFileError("the data chunk comes before the format chunk");
            const bool pcm16 = format == kWavPcm && bits == 16;
            const bool float32 = format == kWavFloat && bits == 32;
            if (!pcm16 && !float32)
                throw AudioFileError(strf("unsupported sample format %u with %u bits (16-bit integer or 32-bit "
                                          "float only)", static_cast<unsigned>(format), static_cast<unsigned>(bits)));
            if (channels == 0) throw AudioFileError("the file declares no channels");
            if (rate != static_cast<uint32_t>(kAudioDeviceSampleRate))
                throw AudioFileError(strf("sample rate %u Hz; the virtual microphone runs at 48000 Hz", rate));
            const size_t bytesPerSample = bits / 8u;
            // Channels and bytes per sample are both non-zero by now, so this equality also rules
            // out a zero blockAlign before the division below. 16-bit stereo needs 2 * 2 = 4.
            if (blockAlign != channels * bytesPerSample) throw AudioFileError("inconsistent block alignment");
            // Rounds down, so an incomplete last frame is dropped: 10 bytes with a blockAlign of 4
            // give 2 frames.
            const size_t frames = chunkSize / blockAlign;
            std::vector<float> out(frames);
            for (size_t i = 0; i < frames; ++i) {
                const uint8_t* p = body + i * blockAlign;  // first channel
                if (pcm16) {
                    // Going through int16_t restores the sign. Dividing by 32768 maps -32768 to
                    // -1.0 and 16384 to 0.5, and the largest value stays just below 1.0.
                    out[i] = static_cast<float>(static_cast<int16_t>(le16(p))) / 32768.0f;
                } else {
                    const float v = std::bit_cast<float>(le32(p));
                    // NaN and infinities become silence, so they cannot spread through the echo
                    // mix. Finite values beyond full scale pass unclamped.
                    out[i] = std::isfinite(v) ? v : 0.0f;
                }
            }
            return out;
        }
        // An odd body is followed by one pad byte that its size does not count: a 15-byte chunk
        // moves the position on by 16. If the pad is absent at the end of the file, pos lands past
        // size and the loop ends.
        pos = bodyAt + chunkSize + (chunkSize & 1u);  // chunks are padded to even sizes
    }
    throw AudioFileError("no data chunk");
}

}  // namespace

VirtualInputSource VirtualInputSource::wavData(const uint8_t* data, size_t size, bool loop) {
    // A null pointer with size 0 is let through; decodeWav() rejects anything under 12 bytes
    // before it reads from the pointer. wavFile() can pass exactly that for an empty file.
    if (data == nullptr && size != 0) throw AudioFileError("no data");
    return samples(decodeWav(data, size), loop);
}

VirtualInputSource VirtualInputSource::wavFile(const std::filesystem::path& path, bool loop) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw AudioFileError("cannot open " + path.string());
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw AudioFileError("cannot read " + path.string());
    // The decoder knows nothing of files, so its message gets the path put in front here.
    try {
        return wavData(bytes.data(), bytes.size(), loop);
    } catch (const AudioFileError& e) {
        throw AudioFileError(path.string() + ": " + e.what());
    }
}

// Works from the absolute index alone and keeps no position, so splitting a range over several
// calls gives the same samples, up to rounding for a tone. The caller advances the index, as
// cycle() does with sourceIndex.
void VirtualInputSource::render(uint64_t index, float* out, uint32_t count) const noexcept {
    switch (kind_) {
    case Kind::silence:
        std::fill_n(out, count, 0.0f);
        return;
    case Kind::tone: {
        const double step = frequency_ / kAudioDeviceSampleRate;
        // Phase is counted in turns, not radians, and reduced to below 1 so that sin() keeps its
        // precision at large indexes. At 12000 Hz the step is 0.25; index 5 gives 1.25, reduced to
        // 0.25, the positive peak.
        double phase = std::fmod(static_cast<double>(index) * step, 1.0);
        for (uint32_t i = 0; i < count; ++i) {
            out[i] = amplitude_ * static_cast<float>(std::sin(2.0 * std::numbers::pi * phase));
            phase += step;
            // One subtraction is enough, because tone() limits the step to 0.5 and the phase was
            // below 1 before it was added.
            if (phase >= 1.0) phase -= 1.0;
        }
        return;
    }
    case Kind::samples: {
        const auto& s = *samples_;
        const uint64_t n = s.size();
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t k = index + i;
            // With 3 samples and index 2, a looping source yields samples 2, 0, 1, while a plain
            // one yields sample 2 and then silence. The test on n avoids a modulo by zero; an
            // empty source then falls through to silence below.
            if (loop_ && n != 0) k %= n;
            out[i] = k < n ? s[static_cast<size_t>(k)] : 0.0f;
        }
        return;
    }
    }
}

std::string_view toString(AudioSetupStep step) noexcept {
    switch (step) {
    case AudioSetupStep::findComponent: return "findComponent";
    case AudioSetupStep::createInstance: return "createInstance";
    case AudioSetupStep::enableInput: return "enableInput";
    case AudioSetupStep::enableOutput: return "enableOutput";
    case AudioSetupStep::inputFormat: return "inputFormat";
    case AudioSetupStep::outputFormat: return "outputFormat";
    case AudioSetupStep::inputCallback: return "inputCallback";
    case AudioSetupStep::renderCallback: return "renderCallback";
    case AudioSetupStep::initialize: return "initialize";
    case AudioSetupStep::start: return "start";
    case AudioSetupStep::stop: return "stop";
    case AudioSetupStep::voiceProcessingBypass: return "voiceProcessingBypass";
    case AudioSetupStep::automaticGainControl: return "automaticGainControl";
    }
    // Reached only for a value that matches no enumerator.
    return "?";
}

// ---------------------------------------------------------------- device state

namespace {
// Sizes the failure table, which is indexed by step, so automaticGainControl has to stay the last
// enumerator. Its value is 12, which gives 13 entries.
constexpr size_t kStepCount = static_cast<size_t>(AudioSetupStep::automaticGainControl) + 1;
class VirtualStream;
}  // namespace

// State shared by the device and its streams. Each holds a shared_ptr to it, so a stream can
// outlive the device object. Setup state sits behind the mutex, values that cycles exchange with
// other threads are atomic, and the plain cycle-side fields rely on only one stream running at a
// time.
struct VirtualAudioDevice::Core {
    explicit Core(Options o)
        : options(o),
          speakerHistory(static_cast<size_t>(o.maxEchoDelayFrames) + o.maxFramesPerCallback),
          capture(o.captureCapacityFrames) {
        // Silence is installed from the start, so cycle() can dereference the source pointer
        // without a null check. It gets generation 1, which differs from the initial
        // seenGeneration of 0, so the first cycle takes it as new.
        auto first = std::make_unique<InstalledSource>(InstalledSource{VirtualInputSource::silence(), nextGeneration++});
        source.store(first.get(), std::memory_order_release);
        sources.push_back(std::move(first));
    }

    struct InstalledSource {
        VirtualInputSource source;
        uint64_t generation;
    };
    struct Failure {
        AudioStatus status;
        int remaining;  // kAlways or a count
    };

    // Fixed after construction, which is why cycles and getters read it without the mutex.
    const Options options;

    // Control path. Held by step() for its cycles, so a manual cycle never
    // overlaps a control call.
    mutable std::mutex mutex;
    std::array<std::optional<Failure>, kStepCount> failures;
    std::vector<SetupCall> calls;
    int nextStreamId = 1;
    // The one stream allowed to run, or null. It is not owned: haltLocked() clears it, also from
    // the stream's destructor, so under the mutex a non-null value points to a live stream.
    VirtualStream* running = nullptr;
    // Every installed source stays alive while a paced cycle might still read
    // it; the stale ones go when no paced cycle can run.
    std::vector<std::unique_ptr<InstalledSource>> sources;
    uint64_t nextGeneration = 1;

    std::atomic<const InstalledSource*> source{nullptr};
    // Cycle-side microphone position. Only the running stream's cycles touch
    // it; a hand-over between streams goes through the mutex and a join.
    uint64_t seenGeneration = 0;
    uint64_t sourceIndex = 0;

    std::atomic<int> openStreams{0};
    std::atomic<int> runningStreams{0};
    std::atomic<AudioStatus> inputRenderStatus{audio_status::ok};
    std::atomic<double> inputAge{0};
    std::atomic<AudioStatus> lastInputStatus{audio_status::ok};
    std::atomic<uint64_t> failedInputs{0};
    std::atomic<uint64_t> cycles{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<bool> bypass{false};
    std::atomic<bool> agc{false};

    // The echo path: set by the control side, read by the cycle. The speaker
    // history is cycle-side only, like the microphone position.
    std::atomic<uint32_t> echoDelay{0};
    AtomicFloat echoGain;
    std::vector<float> speakerHistory;
    uint64_t speakerFrames = 0;

    // Adds what the microphone hears of the speaker to a cycle's input.
    void addEcho(float* input, uint32_t count) noexcept {
        const float gain = echoGain.load();
        const uint64_t delay = echoDelay.load(std::memory_order_relaxed);
        if (gain == 0.0f || delay == 0) return;
        const size_t cap = speakerHistory.size();
        // Stops at the delay because later samples would echo output this cycle has not produced
        // yet. With 480 frames played and a delay of 100, input 0 hears frame 380 and input 99
        // hears frame 479; inputs from 100 on get nothing.
        for (uint32_t i = 0; i < count && i < delay; ++i) {
            if (speakerFrames + i < delay) continue;  // before anything was played
            // Reaches back at most maxEchoDelayFrames, which setEchoPath() enforces. The history
            // is at least that long, so the frame has not been overwritten.
            const uint64_t heard = speakerFrames + i - delay;
            input[i] += gain * speakerHistory[static_cast<size_t>(heard % cap)];
        }
    }

    // Keeps what the speaker played this cycle (null: silence).
    void recordSpeaker(const float* samples, uint32_t count) noexcept {
        const size_t cap = speakerHistory.size();
        for (uint32_t i = 0; i < count; ++i)
            speakerHistory[static_cast<size_t>((speakerFrames + i) % cap)] = samples != nullptr ? samples[i] : 0.0f;
        speakerFrames += count;
    }

    // Single-producer (the cycle), single-consumer (takeCapturedOutput) ring
    // with ever-growing positions.
    std::vector<float> capture;
    std::atomic<uint64_t> captureWrite{0};
    std::atomic<uint64_t> captureRead{0};
    std::atomic<uint64_t> captureDropped{0};
    std::mutex takeMutex;

    // With the mutex held: an injected failure of the step, if any.
    std::optional<AudioStatus> consumeFailure(AudioSetupStep step) {
        auto& f = failures[static_cast<size_t>(step)];
        if (!f) return std::nullopt;
        const AudioStatus status = f->status;
        // A counted failure set for 2 calls drops to 1, then to 0 and is removed, so the third
        // call works again. kAlways is never decremented.
        if (f->remaining != kAlways && --f->remaining <= 0) f.reset();
        return status;
    }

    // Runs a setup step with the mutex held and records it.
    template <class Body>
    AudioStatus control(AudioSetupStep step, int stream, Body&& body) {
        std::lock_guard lock(mutex);
        AudioStatus status;
        auto injected = consumeFailure(step);
        if (injected && *injected != audio_status::ok)
            status = *injected;
        else
            status = body();
        calls.push_back({step, stream, status});
        return status;
    }

    // Keeps what fits and counts the rest as dropped; unread audio is never overwritten. The
    // positions only grow, so w - r is the fill level. With capacity 10, w = 18 and r = 12 there
    // is room for 4: of 5 frames, two go to slots 8 and 9, two to slots 0 and 1, and one is
    // dropped.
    void captureOutput(const float* samples, uint32_t count) noexcept {
        const size_t cap = capture.size();
        if (cap == 0) return;
        const uint64_t w = captureWrite.load(std::memory_order_relaxed);
        // Pairs with the release in takeCapturedOutput(): slots seen as free here have already
        // been copied out by the reader.
        const uint64_t r = captureRead.load(std::memory_order_acquire);
        const size_t room = cap - static_cast<size_t>(w - r);
        const size_t n = std::min<size_t>(count, room);
        const size_t at = static_cast<size_t>(w % cap);
        const size_t first = std::min(n, cap - at);
        std::copy_n(samples, first, capture.data() + at);
        std::copy_n(samples + first, n - first, capture.data());
        // Published only after both copies, so a reader that sees the new position also sees the
        // samples.
        captureWrite.store(w + n, std::memory_order_release);
        if (n < count) captureDropped.fetch_add(count - n, std::memory_order_relaxed);
    }
};

namespace {

using Core = VirtualAudioDevice::Core;

class VirtualStream final : public AudioStream, private AudioInputRenderer {
public:
    // The buffers are allocated here at the largest allowed cycle size, so cycle() and the
    // callbacks' audio need no allocation later.
    VirtualStream(std::shared_ptr<Core> core, int id)
        : core_(std::move(core)),
          id_(id),
          input_(core_->options.maxFramesPerCallback),
          output_(core_->options.maxFramesPerCallback) {
        core_->openStreams.fetch_add(1);
    }

    ~VirtualStream() override {
        {
            // The halt has to finish before the members go: the paced thread uses them, and
            // destroying a joinable std::thread ends the process.
            std::lock_guard lock(core_->mutex);
            haltLocked();
        }
        core_->openStreams.fetch_sub(1);
    }

    AudioStatus enableIO(AudioBus bus, bool enabled) override {
        const auto step = bus == AudioBus::input ? AudioSetupStep::enableInput : AudioSetupStep::enableOutput;
        return core_->control(step, id_, [&] {
            if (initialized_) return audio_status::invalidState;
            enabled_[index(bus)] = enabled;
            return audio_status::ok;
        });
    }

    AudioStatus setStreamFormat(AudioBus bus, const AudioStreamFormat& format) override {
        const auto step = bus == AudioBus::input ? AudioSetupStep::inputFormat : AudioSetupStep::outputFormat;
        return core_->control(step, id_, [&] {
            if (initialized_) return audio_status::invalidState;
            // Nothing is stored: the engine format is the only one accepted, and the buffers hold
            // one float per frame regardless.
            if (format != AudioStreamFormat::engineFormat()) return audio_status::formatNotSupported;
            return audio_status::ok;
        });
    }

    AudioStatus setInputCallback(AudioInputCallback callback) override {
        return core_->control(AudioSetupStep::inputCallback, id_, [&] {
            // The callback is a plain field that cycles read without the mutex, so it may change
            // only while no cycle can run.
            if (running_.load(std::memory_order_relaxed)) return audio_status::invalidState;
            inputCallback_ = callback;
            return audio_status::ok;
        });
    }

    AudioStatus setRenderCallback(AudioRenderCallback callback) override {
        return core_->control(AudioSetupStep::renderCallback, id_, [&] {
            if (running_.load(std::memory_order_relaxed)) return audio_status::invalidState;
            renderCallback_ = callback;
            return audio_status::ok;
        });
    }

    AudioStatus initialize() override {
        return core_->control(AudioSetupStep::initialize, id_, [&] {
            // Both buses start out enabled, so this fails only after both were switched off. No
            // method resets initialized_, so buses and formats stay fixed from here on, even after
            // stop().
            if (!enabled_[0] && !enabled_[1]) return audio_status::invalidState;
            initialized_ = true;
            return audio_status::ok;
        });
    }

    AudioStatus start() override {
        return core_->control(AudioSetupStep::start, id_, [&] {
            if (!initialized_) return audio_status::invalidState;
            // Starting a running stream again is a harmless ok. This check has to precede the busy
            // check, which would otherwise report the stream as blocked by itself.
            if (running_.load(std::memory_order_relaxed)) return audio_status::ok;
            if (core_->running != nullptr) return audio_status::deviceBusy;
            core_->running = this;
            core_->runningStreams.fetch_add(1);
            // Set before the thread is created, because pace() leaves its loop as soon as it reads
            // false.
            running_.store(true, std::memory_order_release);
            if (core_->options.pacing == VirtualAudioDevice::Pacing::realTime)
                pacer_ = std::thread([this] { pace(); });
            return audio_status::ok;
        });
    }

    AudioStatus stop() override {
        return core_->control(AudioSetupStep::stop, id_, [&] {
            haltLocked();
            return audio_status::ok;
        });
    }

    bool isRunning() const noexcept override { return running_.load(std::memory_order_acquire); }

    // The stream stays started but its cycles no longer call back.
    void stall() noexcept { stalled_.store(true, std::memory_order_release); }

    bool canPause() const noexcept override { return core_->options.pausable; }
    void setPaused(bool paused) noexcept override {
        if (core_->options.pausable) paused_.store(paused, std::memory_order_release);
    }
    bool paused() const noexcept { return paused_.load(std::memory_order_acquire); }
    // As a sound server's stream without its capture: cycles without the
    // input callback.
    void setInputActive(bool active) noexcept override { inputActive_.store(active, std::memory_order_release); }
    bool inputActive() const noexcept { return inputActive_.load(std::memory_order_acquire); }
    bool isPausedStreamAlive() const noexcept override { return !stalled_.load(std::memory_order_acquire); }

    AudioStatus setVoiceProcessingBypassed(bool bypassed) override {
        return core_->control(AudioSetupStep::voiceProcessingBypass, id_, [&] {
            bypass_.store(bypassed);
            // Written twice: the stream keeps its own setting, while the Core remembers the latest
            // one from any stream for the device's getter. The gain control below works the same
            // way.
            core_->bypass.store(bypassed);
            return audio_status::ok;
        });
    }

    AudioStatus setAutomaticGainControlEnabled(bool enabled) override {
        return core_->control(AudioSetupStep::automaticGainControl, id_, [&] {
            agc_.store(enabled);
            core_->agc.store(enabled);
            return audio_status::ok;
        });
    }

    bool isVoiceProcessingBypassed() const noexcept override { return bypass_.load(); }
    bool isAutomaticGainControlEnabled() const noexcept override { return agc_.load(); }
    bool needsSoftwareVoiceProcessing() const noexcept override { return core_->options.softwareVoiceProcessing; }
    // The speaker plays a cycle's output at the moment the microphone records
    // that cycle; any further delay is the room's (setEchoPath).
    double roundTripLatency() const noexcept override { return 0; }

    // One I/O cycle: microphone into the input callback, render callback into
    // the speaker. Real-time path: no lock, no allocation.
    void cycle(uint32_t frames) noexcept {
        if (stalled_.load(std::memory_order_acquire) || paused_.load(std::memory_order_acquire)) return;
        Core& c = *core_;
        const auto* src = c.source.load(std::memory_order_acquire);
        // A new generation restarts the position at 0. Comparing numbers rather than addresses
        // matters because a new source may be allocated where a freed one was.
        if (src->generation != c.seenGeneration) {
            c.seenGeneration = src->generation;
            c.sourceIndex = 0;
        }
        src->source.render(c.sourceIndex, input_.data(), frames);
        // Advances even if the input callback is skipped below, so an inactive microphone misses
        // that stretch of the source rather than resuming where it left off.
        c.sourceIndex += frames;
        c.addEcho(input_.data(), frames);

        // Opens the window in which renderInput() can deliver this cycle's samples; it closes
        // again at the end of the cycle.
        cycleFrames_ = frames;
        if (enabled_[index(AudioBus::input)] && inputCallback_.proc != nullptr &&
            inputActive_.load(std::memory_order_acquire)) {
            const AudioStatus status = inputCallback_.proc(inputCallback_.context, *this, frames);
            c.lastInputStatus.store(status, std::memory_order_relaxed);
            if (status != audio_status::ok) c.failedInputs.fetch_add(1, std::memory_order_relaxed);
        }
        if (enabled_[index(AudioBus::output)]) {
            // Clears the previous cycle's output, so a missing callback, or one that writes only
            // part of the buffer, plays silence for the rest.
            std::fill_n(output_.data(), frames, 0.0f);
            if (renderCallback_.proc != nullptr) {
                AudioBuffer buffer{output_.data(), frames * 4u};
                renderCallback_.proc(renderCallback_.context, frames, buffer);
            }
            c.captureOutput(output_.data(), frames);
            c.recordSpeaker(output_.data(), frames);
        } else {
            c.recordSpeaker(nullptr, frames);
        }
        cycleFrames_ = 0;
        c.frames.fetch_add(frames, std::memory_order_relaxed);
        // Incremented last and with release, so a thread that sees the new count through
        // cycleCount() also sees what the cycle stored before it.
        c.cycles.fetch_add(1, std::memory_order_release);
    }

private:
    static size_t index(AudioBus bus) noexcept { return static_cast<size_t>(bus); }

    double inputAge() const noexcept override { return core_->inputAge.load(std::memory_order_relaxed); }

    // Called back from within the input callback to copy out the current block. An injected status
    // wins over the parameter checks. Outside a cycle cycleFrames_ is 0, so a request for frames
    // is refused. Nothing is consumed: asking twice in one cycle gives the same samples.
    AudioStatus renderInput(uint32_t frameCount, AudioBuffer& buffer) noexcept override {
        const AudioStatus injected = core_->inputRenderStatus.load(std::memory_order_relaxed);
        if (injected != audio_status::ok) return injected;
        if (frameCount > cycleFrames_ || (buffer.data == nullptr && buffer.byteSize != 0))
            return audio_status::invalidParameter;
        // A short buffer limits the copy instead of failing: 480 frames asked for with 800 bytes
        // of space give 200 frames, and byteSize reports the bytes written.
        const uint32_t n = std::min(frameCount, buffer.byteSize / 4u);
        std::copy_n(input_.data(), n, buffer.data);
        buffer.byteSize = n * 4u;
        return audio_status::ok;
    }

    // With the core's mutex held: stop running; on return no cycle runs.
    void haltLocked() {
        if (!running_.load(std::memory_order_relaxed)) return;
        running_.store(false, std::memory_order_release);
        if (pacer_.joinable()) pacer_.join();
        // Cleared only after the join; setInputSource() takes a null pointer here as proof that no
        // paced cycle still reads an old source.
        if (core_->running == this) core_->running = nullptr;
        core_->runningStreams.fetch_sub(1);
    }

    // The paced thread: one cycle per period of real time. After a long stall
    // (a debugger, an overloaded machine) it picks up from now instead of
    // running the missed cycles in a burst.
    void pace() noexcept {
        auto& priorities = ThreadPriorityRegistry::process();
        // pace() is noexcept, so an exception escaping from the registry would end the process.
        try {
            priorities.noteCurrentThread(ThreadRole::audioIo);
        } catch (...) {
            // Out of memory for the note: the cycles run at normal priority.
        }
        using clock = std::chrono::steady_clock;
        const uint32_t frames = core_->options.framesPerCallback;
        const auto period = std::chrono::duration_cast<clock::duration>(
            std::chrono::duration<double>(frames / kAudioDeviceSampleRate));
        auto next = clock::now();
        while (running_.load(std::memory_order_acquire)) {
            cycle(frames);
            // Deadlines advance by whole periods from the previous deadline, so the time a cycle
            // takes does not add up as drift. With 480 frames at 48000 Hz the period is 10 ms. A
            // lag of up to 100 ms is made up by cycles without a pause, since sleep_until()
            // returns at once for a past time; beyond that the schedule restarts at now.
            next += period;
            const auto now = clock::now();
            if (now - next > 10 * period) next = now;
            std::this_thread::sleep_until(next);
        }
        priorities.forgetThread(currentThreadId());
    }

    std::shared_ptr<Core> core_;
    const int id_;
    // Indexed by the numeric value of AudioBus through index().
    bool enabled_[2] = {true, true};
    bool initialized_ = false;
    AudioInputCallback inputCallback_;
    AudioRenderCallback renderCallback_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> inputActive_{true};
    std::atomic<bool> bypass_{false};
    std::atomic<bool> agc_{false};
    std::vector<float> input_;
    std::vector<float> output_;
    uint32_t cycleFrames_ = 0;
    std::thread pacer_;
};

}  // namespace

// ---------------------------------------------------------------- device

VirtualAudioDevice::VirtualAudioDevice() : VirtualAudioDevice(Options{}) {}

VirtualAudioDevice::VirtualAudioDevice(Options options) {
    if (options.framesPerCallback == 0) options.framesPerCallback = kAudioDeviceFramesPerCallback;
    // Raises the limit to at least one regular cycle: 10000 frames per callback with a limit of
    // 8192 give a limit of 10000. Stream buffers and the speaker history are sized from it, so
    // this has to happen before the Core is built.
    options.maxFramesPerCallback = std::max(options.maxFramesPerCallback, options.framesPerCallback);
    core_ = std::make_shared<Core>(options);
}

// Drops only the device's reference to the Core; open streams keep theirs and remain usable.
VirtualAudioDevice::~VirtualAudioDevice() = default;

std::string VirtualAudioDevice::name() const { return "Virtual"; }

bool VirtualAudioDevice::isAvailable() {
    return core_->control(AudioSetupStep::findComponent, 0, [] { return audio_status::ok; }) == audio_status::ok;
}

AudioStreamCreation VirtualAudioDevice::createStream() {
    // Declared outside the locked scope, so if logging the call throws, the stream is destroyed
    // after the mutex is released; its destructor locks that mutex itself.
    std::unique_ptr<VirtualStream> stream;
    const AudioStatus status = [&] {
        std::lock_guard lock(core_->mutex);
        // The id is used up even if creation is made to fail, so each attempt has its own number
        // in the call log.
        const int id = core_->nextStreamId++;
        AudioStatus st = audio_status::ok;
        if (auto injected = core_->consumeFailure(AudioSetupStep::createInstance))
            st = *injected;  // 0 here stands for "no stream, no status"
        else
            stream = std::make_unique<VirtualStream>(core_, id);
        core_->calls.push_back({AudioSetupStep::createInstance, id, st});
        return st;
    }();
    return {std::move(stream), status};
}

int VirtualAudioDevice::openStreamCount() const noexcept { return core_->openStreams.load(); }

const VirtualAudioDevice::Options& VirtualAudioDevice::options() const noexcept { return core_->options; }

void VirtualAudioDevice::setInputSource(VirtualInputSource source) {
    std::lock_guard lock(core_->mutex);
    auto installed = std::make_unique<Core::InstalledSource>(Core::InstalledSource{std::move(source), core_->nextGeneration++});
    // The new pointer is published before older sources are freed below, so the shared pointer
    // never refers to a deleted one.
    core_->source.store(installed.get(), std::memory_order_release);
    // Manual cycles run under the mutex and paced ones only while a stream
    // runs, so without a paced stream no cycle can hold an older source.
    if (core_->options.pacing == Pacing::manual || core_->running == nullptr) core_->sources.clear();
    core_->sources.push_back(std::move(installed));
}

void VirtualAudioDevice::setInputRenderStatus(AudioStatus status) { core_->inputRenderStatus.store(status); }

void VirtualAudioDevice::setInputAge(std::chrono::microseconds age) {
    // A negative age counts as 0, and microseconds become seconds: 20000 gives 0.02.
    core_->inputAge.store(static_cast<double>(std::max<int64_t>(age.count(), 0)) / 1e6);
}

void VirtualAudioDevice::setInputAgeUnknown() { core_->inputAge.store(kInputAgeUnknown); }

void VirtualAudioDevice::setEchoPath(uint32_t delayFrames, float gain) {
    // The upper limit is what keeps the look-back in addEcho() within the speaker history.
    if (delayFrames == 0 || delayFrames > core_->options.maxEchoDelayFrames)
        throw std::invalid_argument("echo delay out of range");
    if (!std::isfinite(gain)) throw std::invalid_argument("echo gain not finite");
    core_->echoGain.store(gain);
    core_->echoDelay.store(delayFrames, std::memory_order_relaxed);
}

// A zero gain is enough for addEcho() to return early. The speaker history is still recorded, so
// an echo path set later can hear output played before it was set.
void VirtualAudioDevice::clearEchoPath() { core_->echoGain.store(0.0f); }

void VirtualAudioDevice::failStep(AudioSetupStep step, AudioStatus status, int times) {
    std::lock_guard lock(core_->mutex);
    auto& f = core_->failures[static_cast<size_t>(step)];
    // A count of 0, or a negative one other than kAlways, removes a pending failure of this step
    // instead of adding one.
    if (times == 0 || times < kAlways)
        f.reset();
    else
        f = Core::Failure{status, times};
}

void VirtualAudioDevice::clearFailures() {
    std::lock_guard lock(core_->mutex);
    for (auto& f : core_->failures) f.reset();
    // The status for renderInput() lives outside the step table, so it needs its own reset. The
    // input age is left as it is.
    core_->inputRenderStatus.store(audio_status::ok);
}

bool VirtualAudioDevice::stallRunningStream() {
    // The mutex keeps the stream alive during the call, since its destructor has to take the same
    // mutex before it can finish. The two queries below rely on this as well.
    std::lock_guard lock(core_->mutex);
    if (core_->running == nullptr) return false;
    core_->running->stall();
    return true;
}

bool VirtualAudioDevice::isRunningStreamPaused() const {
    std::lock_guard lock(core_->mutex);
    return core_->running != nullptr && core_->running->paused();
}

bool VirtualAudioDevice::isRunningStreamInputActive() const {
    std::lock_guard lock(core_->mutex);
    return core_->running != nullptr && core_->running->inputActive();
}

int VirtualAudioDevice::step(int cycles) {
    if (core_->options.pacing != Pacing::manual || cycles <= 0) return 0;
    // Held over all the cycles, so a stop() or setInputSource() from another thread waits until
    // the last one is done.
    std::lock_guard lock(core_->mutex);
    if (core_->running == nullptr) return 0;
    for (int i = 0; i < cycles; ++i) core_->running->cycle(core_->options.framesPerCallback);
    return cycles;
}

bool VirtualAudioDevice::stepFrames(uint32_t frameCount) {
    // Rejects sizes the stream buffers cannot hold; cycle() itself does not check.
    if (core_->options.pacing != Pacing::manual || frameCount == 0 || frameCount > core_->options.maxFramesPerCallback)
        return false;
    std::lock_guard lock(core_->mutex);
    if (core_->running == nullptr) return false;
    core_->running->cycle(frameCount);
    return true;
}

std::vector<VirtualAudioDevice::SetupCall> VirtualAudioDevice::setupCalls() const {
    std::lock_guard lock(core_->mutex);
    return core_->calls;
}

void VirtualAudioDevice::clearSetupCalls() {
    std::lock_guard lock(core_->mutex);
    core_->calls.clear();
}

int VirtualAudioDevice::runningStreamCount() const noexcept { return core_->runningStreams.load(); }
uint64_t VirtualAudioDevice::cycleCount() const noexcept { return core_->cycles.load(std::memory_order_acquire); }
uint64_t VirtualAudioDevice::renderedFrameCount() const noexcept { return core_->frames.load(); }
AudioStatus VirtualAudioDevice::lastInputCallbackStatus() const noexcept { return core_->lastInputStatus.load(); }
uint64_t VirtualAudioDevice::failedInputCallbackCount() const noexcept { return core_->failedInputs.load(); }
bool VirtualAudioDevice::isVoiceProcessingBypassed() const noexcept { return core_->bypass.load(); }
bool VirtualAudioDevice::isAutomaticGainControlEnabled() const noexcept { return core_->agc.load(); }

std::vector<float> VirtualAudioDevice::takeCapturedOutput() {
    Core& c = *core_;
    // A mutex separate from the control one: it keeps readers from taking the same frames twice,
    // and a take need not wait for a long step(). The cycle never locks it.
    std::lock_guard lock(c.takeMutex);
    const size_t cap = c.capture.size();
    if (cap == 0) return {};
    const uint64_t r = c.captureRead.load(std::memory_order_relaxed);
    const uint64_t w = c.captureWrite.load(std::memory_order_acquire);
    const size_t n = static_cast<size_t>(w - r);
    std::vector<float> out(n);
    const size_t at = static_cast<size_t>(r % cap);
    // Copies in two parts where the data wraps. With capacity 10, r = 12 and w = 20, the 8 frames
    // start at slot 2 and fit in one part; with w = 22, 8 come from slots 2 to 9 and 2 from the
    // start.
    const size_t first = std::min(n, cap - at);
    std::copy_n(c.capture.data() + at, first, out.data());
    std::copy_n(c.capture.data(), n - first, out.data() + first);
    // Stores the position read above, so frames captured during the copy stay for the next take.
    // The release frees the slots for the cycle only once they have been copied.
    c.captureRead.store(w, std::memory_order_release);
    return out;
}

size_t VirtualAudioDevice::capturedFrameCount() const noexcept {
    return static_cast<size_t>(core_->captureWrite.load(std::memory_order_acquire) -
                               core_->captureRead.load(std::memory_order_acquire));
}

uint64_t VirtualAudioDevice::droppedCaptureFrameCount() const noexcept { return core_->captureDropped.load(); }

// Polls every millisecond against the total since the device was created; to wait for n more
// cycles, pass cycleCount() + n. The count is checked before the clock, so a total already reached
// answers true even with a zero timeout.
bool VirtualAudioDevice::waitForCycles(uint64_t cycles, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (cycleCount() < cycles) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ptt

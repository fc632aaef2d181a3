#include "PTTInfra/Audio/PortAudioDevice.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include "PTTInfra/Audio/DesktopAudioStream.h"
#include "PTTInfra/Runtime/Atomics.h"
#include "PTTInfra/Runtime/StringFormat.h"

namespace ptt {

namespace {

// PortAudio's control functions are not thread safe; every call outside the
// stream callback goes through this lock. The callback never takes it.
std::mutex& portAudioMutex() {
    static std::mutex m;
    return m;
}

// PortAudio opens every ALSA device and asks for a JACK server when it
// starts, and ALSA and JACK each complain of every one that is not there
// (some 75 lines on a desktop). Those complaints are no errors of ours.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

}  // namespace

// One Pa_Initialize, paired with its Pa_Terminate once the device and all its
// streams are gone.
class PortAudioDevice::Library {
public:
    Library() {
        std::lock_guard lock(portAudioMutex());
        jack_set_error_function(&quietJack);
        jack_set_info_function(&quietJack);
        snd_lib_error_set_handler(&quietAlsa);
        status_ = Pa_Initialize();
        // Errors of the streams themselves are worth seeing again.
        snd_lib_error_set_handler(nullptr);
    }
    ~Library() {
        std::lock_guard lock(portAudioMutex());
        if (status_ == paNoError) Pa_Terminate();
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    AudioStatus status() const noexcept { return status_; }

    // With portAudioMutex held.
    static PaDeviceIndex find(const std::string& name, bool input) {
        if (name.empty()) return input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
        const PaDeviceIndex count = Pa_GetDeviceCount();
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info == nullptr || info->name == nullptr || name != info->name) continue;
            if ((input ? info->maxInputChannels : info->maxOutputChannels) >= 1) return i;
        }
        return paNoDevice;
    }

    std::vector<std::string> names(bool input) const {
        std::vector<std::string> out;
        if (status_ != paNoError) return out;
        std::lock_guard lock(portAudioMutex());
        const PaDeviceIndex count = Pa_GetDeviceCount();
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info != nullptr && info->name != nullptr &&
                (input ? info->maxInputChannels : info->maxOutputChannels) >= 1)
                out.emplace_back(info->name);
        }
        return out;
    }

private:
    AudioStatus status_ = paNotInitialized;
};

namespace {

// A duplex stream runs a cycle when both directions have room for one: a
// cycle reads one block of capture and writes one block to the speaker.
// When the callback thread or the sound server is held up for longer than
// the speaker's buffer, the capture piles up while the speaker runs dry;
// once going again, the stream can catch up only by the speaker's buffer,
// and every cycle after it finds the rest still waiting: the stream then
// records that late for good (through ALSA's pulse plugin, a 300 ms hold
// of the server left every block 290 ms old from then on, and the stream's
// start left most of a second). The engine drops capture that old, so the
// recording lost everything after such a hold, while a plain client of the
// same server was fresh again at once. Nothing can read the backlog away
// (each cycle also writes a cycle to a full speaker), so the stream drops
// it: a capture that stays more than kBacklogAge later than the stream's
// own least lateness (itself counted up to kBacklogAge, so a device that is
// always somewhat late is not restarted for it, and a start that came with
// a backlog has one to drop) for kBacklogFor is restarted (aborted and
// started again, which empties both directions) by the stream's keeper
// thread, off the callback. A restart that did not bring the capture back
// in time (the server was still held up, or the device is that late) is
// tried again after twice the wait, up to kBacklogRetryAtMost.
//
// 30 ms: the engine opens a turn only with a 20 ms block younger than its
// 60 ms bound, so a capture later than about 40 ms never opens one; a
// stream that keeps up hands over blocks 0-10 ms old. 100 ms: a backlog
// the stream is catching up goes within a few cycles run back to back;
// one that lasts is not caught up.
constexpr double kBacklogAge = 0.030;  // s
constexpr auto kBacklogFor = std::chrono::milliseconds(100);
constexpr auto kBacklogRetryAtMost = std::chrono::milliseconds(3200);

class PortAudioStream final : public DesktopAudioStream, private AudioInputRenderer {
public:
    PortAudioStream(std::shared_ptr<PortAudioDevice::Library> library, PortAudioDevice::Options options,
                    std::shared_ptr<std::atomic<int>> openStreams, std::shared_ptr<std::atomic<uint64_t>> backlogs)
        : library_(std::move(library)),
          options_(std::move(options)),
          openStreams_(std::move(openStreams)),
          backlogsDropped_(std::move(backlogs)) {
        openStreams_->fetch_add(1);
    }

    ~PortAudioStream() override {
        if (keeper_.joinable()) {
            keeperCall_.store(kKeeperClose, std::memory_order_release);
            keeperCall_.notify_one();
            keeper_.join();
        }
        if (stream_ != nullptr) {
            std::lock_guard lock(portAudioMutex());
            controlling_.store(true, std::memory_order_release);
            if (running_.load(std::memory_order_relaxed)) Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
        }
        openStreams_->fetch_sub(1);
    }

    AudioStatus initialize() override {
        if (initialized()) return audio_status::ok;
        const bool wantIn = inputEnabled();
        const bool wantOut = outputEnabled();
        if (!wantIn && !wantOut) return audio_status::invalidState;
        if (library_->status() != paNoError) return library_->status();

        std::lock_guard lock(portAudioMutex());
        PaStreamParameters in{}, out{};
        if (wantIn && !parameters(options_.inputDevice, true, in)) return audio_status::noDevice;
        if (wantOut && !parameters(options_.outputDevice, false, out)) return audio_status::noDevice;
        PaStream* stream = nullptr;
        const PaError err = Pa_OpenStream(&stream, wantIn ? &in : nullptr, wantOut ? &out : nullptr,
                                          kAudioDeviceSampleRate, kAudioDeviceFramesPerCallback,
                                          paClipOff | paDitherOff, &PortAudioStream::callback, this);
        if (err != paNoError) return err;
        stream_ = stream;
        if (const PaStreamInfo* info = Pa_GetStreamInfo(stream))
            reportedLatency_.store(static_cast<float>(info->inputLatency + info->outputLatency));
        if (wantIn && wantOut) {
            try {
                keeper_ = std::thread([this] { keep(); });
                Pa_SetStreamFinishedCallback(stream, &PortAudioStream::finished);
            } catch (const std::system_error&) {
                // Without a keeper the stream works as before; only a
                // backlog stays.
            }
        }
        return audio_status::ok;
    }

    AudioStatus start() override {
        if (!initialized()) return audio_status::invalidState;
        if (running_.load(std::memory_order_relaxed)) return audio_status::ok;
        std::lock_guard lock(portAudioMutex());
        const PaError err = Pa_StartStream(stream_);
        if (err != paNoError) return err;
        startedNs_.store(nowNs(), std::memory_order_release);
        starts_.fetch_add(1, std::memory_order_acq_rel);
        running_.store(true, std::memory_order_release);
        // The keeper watches a running stream for a stall.
        int idle = kKeeperIdle;
        if (keeperCall_.compare_exchange_strong(idle, kKeeperWatch, std::memory_order_acq_rel))
            keeperCall_.notify_one();
        return audio_status::ok;
    }

    AudioStatus stop() override {
        if (!running_.load(std::memory_order_relaxed)) return audio_status::ok;
        std::lock_guard lock(portAudioMutex());
        // Abort rather than stop: a stop waits for the host's queued buffers
        // to play out, which through a sound server can take a long while.
        controlling_.store(true, std::memory_order_release);
        const PaError err = Pa_AbortStream(stream_);
        running_.store(false, std::memory_order_release);
        controlling_.store(false, std::memory_order_release);
        return err == paStreamIsStopped ? audio_status::ok : err;
    }

    // What the callbacks' time stamps show; PortAudio's own estimate of the
    // stream's latencies until they show something.
    double roundTripLatency() const noexcept override {
        const float measured = measuredLatency_.load();
        return measured > 0 ? measured : reportedLatency_.load();
    }

private:
    bool initialized() const noexcept override { return stream_ != nullptr; }

    bool parameters(const std::string& name, bool input, PaStreamParameters& p) const {
        const PaDeviceIndex device = PortAudioDevice::Library::find(name, input);
        if (device == paNoDevice) return false;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (info == nullptr) return false;
        p.device = device;
        p.channelCount = 1;
        p.sampleFormat = paFloat32;
        p.suggestedLatency = options_.suggestedLatency > 0
                                 ? options_.suggestedLatency
                                 : (input ? info->defaultLowInputLatency : info->defaultLowOutputLatency);
        p.hostApiSpecificStreamInfo = nullptr;
        return true;
    }

    // PortAudio's real-time callback: the microphone block to the input
    // callback, then the render callback fills the speaker block.
    static int callback(const void* input, void* output, unsigned long frameCount,
                        const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags, void* user) noexcept {
        auto* self = static_cast<PortAudioStream*>(user);
        self->lastCallbackNs_.store(nowNs(), std::memory_order_relaxed);
        const auto frames = static_cast<uint32_t>(frameCount);
        // The first output sample of this cycle plays at its DAC time; the
        // first input sample was recorded at its ADC time. Hosts that cannot
        // tell give zeros, and a difference beyond a second is not believed.
        if (timeInfo != nullptr && timeInfo->inputBufferAdcTime > 0 && timeInfo->outputBufferDacTime > 0) {
            const double latency = timeInfo->outputBufferDacTime - timeInfo->inputBufferAdcTime;
            if (latency > 0 && latency < 1) self->measuredLatency_.store(static_cast<float>(latency));
        }
        // How long ago the block's last sample was recorded: PortAudio's
        // stream clock at the callback against the block's ADC time.
        self->cycleAge_ = 0;
        if (timeInfo != nullptr && timeInfo->inputBufferAdcTime > 0 && timeInfo->currentTime > 0 && frames > 0) {
            const double age = timeInfo->currentTime - timeInfo->inputBufferAdcTime -
                               static_cast<double>(frames - 1) / kAudioDeviceSampleRate;
            if (age > 0) self->cycleAge_ = age;
            if (input != nullptr) self->watchBacklog();
        }
        self->cycleInput_ = static_cast<const float*>(input);
        self->cycleFrames_ = frames;
        if (input != nullptr && self->inputCallback_.proc != nullptr)
            self->inputCallback_.proc(self->inputCallback_.context, *self, frames);
        if (output != nullptr) {
            auto* out = static_cast<float*>(output);
            if (self->renderCallback_.proc != nullptr) {
                AudioBuffer buffer{out, frames * 4u};
                self->renderCallback_.proc(self->renderCallback_.context, frames, buffer);
            } else {
                std::fill_n(out, frames, 0.0f);
            }
        }
        self->cycleInput_ = nullptr;
        self->cycleFrames_ = 0;
        return paContinue;
    }

    double inputAge() const noexcept override { return cycleAge_; }

    // Callback only: notes whether this cycle's capture is late and asks the
    // keeper to drop a backlog that lasted.
    void watchBacklog() noexcept {
        using std::chrono::steady_clock;
        lowestAge_ = std::min(lowestAge_, cycleAge_);
        const double bound = kBacklogAge + std::min(lowestAge_, kBacklogAge);
        if (cycleAge_ <= bound) {
            behindSince_.reset();
            fruitlessRestarts_ = 0;
            return;
        }
        const auto now = steady_clock::now();
        if (!behindSince_) behindSince_ = now;
        const auto wait = std::min<steady_clock::duration>(kBacklogFor * (1 << std::min(fruitlessRestarts_, 6)),
                                                           kBacklogRetryAtMost);
        if (now - *behindSince_ < wait) return;
        // Never over a close.
        int idle = kKeeperIdle;
        if (!keeperCall_.compare_exchange_strong(idle, kKeeperRestart, std::memory_order_acq_rel)) return;
        keeperCall_.notify_one();
        behindSince_ = now;
        ++fruitlessRestarts_;
    }

    // A stream that ends without being stopped: through ALSA a poll that
    // fails on a loaded machine ("ContinuePoll" failed) ends the stream's
    // thread, and nothing is recorded or played from then on, although the
    // server is there. The keeper starts it again at once rather than
    // leave the engine's watchdog a second or more of lost sound to find.
    // Our own aborts also end it; those are not asked about.
    static void finished(void* user) noexcept {
        auto* self = static_cast<PortAudioStream*>(user);
        if (self->controlling_.load(std::memory_order_acquire) || !self->running_.load(std::memory_order_acquire))
            return;
        self->endedStart_.store(self->starts_.load(std::memory_order_acquire), std::memory_order_release);
        int idle = kKeeperIdle;
        if (self->keeperCall_.compare_exchange_strong(idle, kKeeperRevive, std::memory_order_acq_rel))
            self->keeperCall_.notify_one();
    }

    // The keeper thread: restarts the running stream when the callback asks,
    // or starts one that ended on its own, or that stalled (no callback for
    // kStallAfter while running: ALSA's pulse plugin, its capture stream
    // ended by the server, at times leaves PortAudio's thread spinning on a
    // capture that is never ready, neither ending nor calling back), under
    // the lock every control call takes, so a stop() either comes first
    // (and nothing is restarted) or waits for the restart. While the stream
    // runs it looks for a stall every kWatchEvery; stopped, it sleeps until
    // called.
    void keep() {
        using std::chrono::steady_clock;
        steady_clock::time_point lastRevive{};
        int revivesInARow = 0;
        for (;;) {
            int call = keeperCall_.exchange(kKeeperIdle, std::memory_order_acq_rel);
            if (call == kKeeperIdle) {
                if (!running_.load(std::memory_order_acquire)) {
                    keeperCall_.wait(kKeeperIdle, std::memory_order_acquire);
                    continue;
                }
                std::this_thread::sleep_for(kWatchEvery);
                if (!stalled()) continue;
                // As an end: revived unless started since.
                endedStart_.store(starts_.load(std::memory_order_acquire), std::memory_order_release);
                call = kKeeperRevive;
            }
            if (call == kKeeperWatch) continue;
            if (call == kKeeperClose) return;
            if (call == kKeeperRevive) {
                // A stream that ends again and again right after its start
                // (a device that went away) is not spun on: each revive
                // within a second of the last waits twice as long, up to a
                // second; a close ends the wait.
                const auto now = steady_clock::now();
                revivesInARow = now - lastRevive < std::chrono::seconds(1) ? revivesInARow + 1 : 0;
                lastRevive = now;
                if (revivesInARow > 0) {
                    const auto pause = std::min(std::chrono::milliseconds(10) * (1 << std::min(revivesInARow, 7)),
                                                std::chrono::milliseconds(1000));
                    const auto until = steady_clock::now() + pause;
                    while (steady_clock::now() < until && keeperCall_.load(std::memory_order_acquire) != kKeeperClose)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    if (keeperCall_.load(std::memory_order_acquire) == kKeeperClose) return;
                }
            }
            std::lock_guard lock(portAudioMutex());
            if (!running_.load(std::memory_order_relaxed)) continue;
            // Started again since it ended: it runs. (Whether it is active
            // says nothing here: PortAudio clears that only once the
            // finished callback has returned, and a keeper that came first
            // took the ended stream for a running one and left it.)
            const uint64_t starts = starts_.load(std::memory_order_acquire);
            if (call == kKeeperRevive && starts != endedStart_.load(std::memory_order_acquire)) continue;
            controlling_.store(true, std::memory_order_release);
            Pa_AbortStream(stream_);
            const PaError started = Pa_StartStream(stream_);
            controlling_.store(false, std::memory_order_release);
            if (started != paNoError) {
                // The stream is gone; the engine's watchdog sees no more
                // callbacks and builds a new one.
                running_.store(false, std::memory_order_release);
                continue;
            }
            startedNs_.store(nowNs(), std::memory_order_release);
            starts_.fetch_add(1, std::memory_order_acq_rel);
            if (call == kKeeperRestart) backlogsDropped_->fetch_add(1, std::memory_order_relaxed);
        }
    }

    static int64_t nowNs() noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // A running stream that has called back neither since its start nor
    // since its last callback for kStallAfter.
    bool stalled() const noexcept {
        if (!running_.load(std::memory_order_acquire) || controlling_.load(std::memory_order_acquire)) return false;
        const int64_t since = std::max(lastCallbackNs_.load(std::memory_order_relaxed),
                                       startedNs_.load(std::memory_order_acquire));
        return nowNs() - since > std::chrono::duration_cast<std::chrono::nanoseconds>(kStallAfter).count();
    }

    AudioStatus renderInput(uint32_t frameCount, AudioBuffer& buffer) noexcept override {
        if (frameCount > cycleFrames_ || (buffer.data == nullptr && buffer.byteSize != 0))
            return audio_status::invalidParameter;
        const uint32_t n = cycleInput_ == nullptr ? 0 : std::min(frameCount, buffer.byteSize / 4u);
        std::copy_n(cycleInput_, n, buffer.data);
        buffer.byteSize = n * 4u;
        return audio_status::ok;
    }

    std::shared_ptr<PortAudioDevice::Library> library_;
    const PortAudioDevice::Options options_;
    std::shared_ptr<std::atomic<int>> openStreams_;
    std::shared_ptr<std::atomic<uint64_t>> backlogsDropped_;
    PaStream* stream_ = nullptr;
    AtomicFloat reportedLatency_;  // s
    AtomicFloat measuredLatency_;  // s
    // Valid only during a callback.
    const float* cycleInput_ = nullptr;
    uint32_t cycleFrames_ = 0;
    double cycleAge_ = 0;
    // The callback's own watch of a backlog: the least lateness seen (s),
    // since when the capture is late, and the restarts asked for since it
    // was last on time.
    double lowestAge_ = std::numeric_limits<double>::infinity();
    std::optional<std::chrono::steady_clock::time_point> behindSince_;
    int fruitlessRestarts_ = 0;
    // What the keeper is asked to do; it waits on this.
    static constexpr int kKeeperIdle = 0;
    static constexpr int kKeeperRestart = 1;
    static constexpr int kKeeperClose = 2;
    static constexpr int kKeeperRevive = 3;
    static constexpr int kKeeperWatch = 4;  // started: watch for a stall
    // Longer than the server is held up on a loaded desktop (a few hundred
    // ms, after which the callbacks come again by themselves), shorter than
    // the engine's watchdog.
    static constexpr std::chrono::milliseconds kStallAfter{500};
    static constexpr std::chrono::milliseconds kWatchEvery{100};
    std::atomic<int> keeperCall_{kKeeperIdle};
    // Set while this stream's own calls stop it, so that its finished
    // callback asks for no revive then.
    std::atomic<bool> controlling_{false};
    // Starts of the stream so far, and the one that was running when the
    // stream last ended on its own.
    std::atomic<uint64_t> starts_{0};
    std::atomic<uint64_t> endedStart_{0};
    // When the stream was last started and last called back (steady ns).
    std::atomic<int64_t> startedNs_{0};
    std::atomic<int64_t> lastCallbackNs_{0};
    std::thread keeper_;
};

}  // namespace

PortAudioDevice::PortAudioDevice() : PortAudioDevice(Options{}) {}

PortAudioDevice::PortAudioDevice(Options options)
    : options_(std::move(options)),
      openStreams_(std::make_shared<std::atomic<int>>(0)),
      backlogsDropped_(std::make_shared<std::atomic<uint64_t>>(0)) {}

PortAudioDevice::~PortAudioDevice() = default;

std::string PortAudioDevice::name() const { return "PortAudio"; }

std::shared_ptr<PortAudioDevice::Library> PortAudioDevice::library() {
    std::lock_guard lock(mutex_);
    // Initialised on first use: PortAudio scans the host's devices, which is
    // slow and pointless for an app that never opens a stream.
    if (!library_) library_ = std::make_shared<Library>();
    return library_;
}

bool PortAudioDevice::isAvailable() {
    auto lib = library();
    if (lib->status() != paNoError) return false;
    std::lock_guard lock(portAudioMutex());
    return Library::find(options_.inputDevice, true) != paNoDevice &&
           Library::find(options_.outputDevice, false) != paNoDevice;
}

AudioStreamCreation PortAudioDevice::createStream() {
    auto lib = library();
    if (lib->status() != paNoError) return {nullptr, lib->status()};
    return {std::make_unique<PortAudioStream>(std::move(lib), options_, openStreams_, backlogsDropped_),
            audio_status::ok};
}

int PortAudioDevice::openStreamCount() const noexcept { return openStreams_->load(); }

uint64_t PortAudioDevice::captureBacklogsDropped() const noexcept {
    return backlogsDropped_->load(std::memory_order_relaxed);
}

std::vector<std::string> PortAudioDevice::inputDeviceNames() { return library()->names(true); }
std::vector<std::string> PortAudioDevice::outputDeviceNames() { return library()->names(false); }

std::string PortAudioDevice::describeStatus(AudioStatus status) {
    if (auto text = describeDeviceLayerStatus(status)) return *text;
    if (status >= paNotInitialized && status < paNotInitialized + 1000) return Pa_GetErrorText(status);
    return strf("status %d", status);
}

}  // namespace ptt

#include "PTTInfra/Audio/AudioVoiceProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace ptt {

namespace {

// Gain control: adaptive digital gain toward -3 dBFS, up to 9 dB of
// compression, with the limiter; the module's own defaults for voice.
constexpr int kGainTargetDbfs = 3;
constexpr int kGainCompressionDb = 9;

// A waking echo canceller starts with its delay line empty: the module's
// output falls silent for as long as that delay (14 ms at 8 kHz, 7 at
// 16 kHz) a few ms into the frame, then comes back late by as much with a
// transient of its first blocks, settled some 30 ms after the wake. Those
// three frames are replaced by the recording's own continuation: the last
// pitch period before the wake, repeated. The replacement fades in over the
// start of the first, where the module still hands out the audio from
// before (its noise suppression holds 6 ms back), and hands over to the
// awake output over the start of the fourth.
constexpr size_t kHistoryFrames = 3;
constexpr size_t kConcealFrames = 3;

// Raised-cosine weight of the incoming side, sample i of a fade over n.
float fadeIn(size_t i, size_t n) noexcept {
    return 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * (static_cast<float>(i) + 0.5f) / static_cast<float>(n));
}

}  // namespace

struct AudioVoiceProcessor::Module {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    webrtc::StreamConfig stream{kSampleRate, 1};
    std::array<float, kFrameSamples> backup{};

    // The last frames handed out, oldest first, of `frameSize` samples each.
    std::array<float, kFrameSamples * kHistoryFrames> history{};
    size_t frameSize = 0;
    size_t framesHandedOut = 0;  // since the last reset or change of rate
    // The wake's replacement: one period of the output before it.
    std::array<float, kFrameSamples * 2> cycle{};
    size_t cycleLength = 0;
    size_t cyclePosition = 0;
    bool wakePending = false;
    size_t spliceFrame = 0;  // frames of the replacement done
    bool splicing = false;

    void forget() noexcept {
        history.fill(0.0f);
        framesHandedOut = 0;
        wakePending = false;
        splicing = false;
    }

    // The period (2.5 to 20 ms) whose repetition best continues the
    // history: the lag at which its last 5 ms best match the 5 ms before.
    void takeCycle() noexcept {
        const size_t n = frameSize;
        const size_t total = n * kHistoryFrames;
        const size_t window = n / 2;
        const float* end = history.data() + total;
        size_t best = n;
        double bestScore = -2.0;
        for (size_t lag = n / 4; lag <= 2 * n; ++lag) {
            double dot = 0, a = 0, b = 0;
            for (size_t i = 1; i <= window; ++i) {
                const double x = end[-static_cast<std::ptrdiff_t>(i)];
                const double y = end[-static_cast<std::ptrdiff_t>(i + lag)];
                dot += x * y;
                a += x * x;
                b += y * y;
            }
            const double score = a > 0 && b > 0 ? dot / std::sqrt(a * b) : -1.0;
            if (score > bestScore) {
                bestScore = score;
                best = lag;
            }
        }
        std::copy(end - best, end, cycle.begin());
        cycleLength = best;
        cyclePosition = 0;
    }

    float nextCycleSample() noexcept {
        const float v = cycle[cyclePosition];
        cyclePosition = (cyclePosition + 1) % cycleLength;
        return v;
    }

    // Called with every frame the module processed, at its output rate.
    void handOut(std::span<float> out) noexcept {
        const size_t n = out.size();
        if (n != frameSize) {
            frameSize = n;
            forget();
        }
        if (wakePending) {
            wakePending = false;
            // A wake in a recording's first frames has no sound of its own
            // before it to continue: the module's start-up stands.
            if (framesHandedOut >= kHistoryFrames) {
                takeCycle();
                splicing = true;
                spliceFrame = 0;
            }
        }
        if (splicing) {
            if (spliceFrame < kConcealFrames) {
                const size_t fade = spliceFrame == 0 ? n / 4 : 0;
                for (size_t i = 0; i < n; ++i) {
                    const float w = i < fade ? fadeIn(i, fade) : 1.0f;
                    out[i] = (1.0f - w) * out[i] + w * nextCycleSample();
                }
            } else {
                const size_t fade = n / 2;
                for (size_t i = 0; i < fade; ++i) {
                    const float w = fadeIn(i, fade);
                    out[i] = w * out[i] + (1.0f - w) * nextCycleSample();
                }
            }
            if (++spliceFrame > kConcealFrames) splicing = false;
        }
        const auto frame = static_cast<std::ptrdiff_t>(n);
        const auto total = frame * static_cast<std::ptrdiff_t>(kHistoryFrames);
        std::copy(history.begin() + frame, history.begin() + total, history.begin());
        std::copy(out.begin(), out.end(), history.begin() + (total - frame));
        if (framesHandedOut < kHistoryFrames) ++framesHandedOut;
    }
};

AudioVoiceProcessor::~AudioVoiceProcessor() = default;

AudioVoiceProcessor::AudioVoiceProcessor() : module_(std::make_unique<Module>()) {
    webrtc::Config config;
    // The echo's delay on a desktop is known only roughly (the sound server
    // and the room add to what the device reports): the extended filter
    // covers a longer echo tail, and the delay-agnostic mode finds the bulk
    // delay itself rather than trusting the told one.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    // The experimental gain control drives an analog microphone level that a
    // desktop stream does not have.
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (!apm) throw std::runtime_error("voice processing module could not be created");

    webrtc::ProcessingConfig processing;
    processing.input_stream() = module_->stream;
    processing.output_stream() = module_->stream;
    processing.reverse_input_stream() = module_->stream;
    processing.reverse_output_stream() = module_->stream;
    if (apm->Initialize(processing) != webrtc::AudioProcessing::kNoError)
        throw std::runtime_error("voice processing module could not be initialised");

    apm->high_pass_filter()->Enable(true);
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    apm->echo_cancellation()->enable_metrics(true);
    apm->echo_cancellation()->enable_delay_logging(true);
    // Resting until the speaker plays something, as after every reset: the
    // engine makes the processor once its first recording has begun.
    if (apm->echo_cancellation()->Enable(false) != webrtc::AudioProcessing::kNoError)
        throw std::runtime_error("voice processing module could not rest its echo canceller");
    echoResting_ = true;
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    apm->noise_suppression()->Enable(true);
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    apm->gain_control()->set_target_level_dbfs(kGainTargetDbfs);
    apm->gain_control()->set_compression_gain_db(kGainCompressionDb);
    apm->gain_control()->enable_limiter(true);
    apm->gain_control()->Enable(gainControl_);
    module_->apm = std::move(apm);
}

void AudioVoiceProcessor::setGainControlEnabled(bool enabled) {
    if (enabled == gainControl_) return;
    gainControl_ = enabled;
    module_->apm->gain_control()->Enable(enabled);
}

void AudioVoiceProcessor::setStreamDelayMs(int delayMs) noexcept {
    delayMs_ = std::clamp(delayMs, 0, kMaxStreamDelayMs);
}

// A talker on a half-duplex channel hears nothing: the echo canceller, the
// largest part of the module's work and 14 ms of the signal's delay at
// 8 kHz, has nothing to cancel. It rests from the start of each recording
// (reset) and wakes with the first sound played, then stays awake until the
// next: resting or waking moves the recorded stream by its delay, which
// would cut into a sentence. A wake in mid-recording (sound while talking)
// moves it once, and the canceller converges from the start; the gap it
// opens is filled with the recording's continuation (handOut).
bool AudioVoiceProcessor::analyzeRender(std::span<const float> frame) noexcept {
    if (frame.size() != static_cast<size_t>(kFrameSamples)) return false;
    if (echoResting_) {
        if (std::all_of(frame.begin(), frame.end(), [](float v) { return v == 0.0f; })) return true;
        if (module_->apm->echo_cancellation()->Enable(true) != webrtc::AudioProcessing::kNoError) return false;
        echoResting_ = false;
        module_->wakePending = true;
    }
    const float* channels[] = {frame.data()};
    return module_->apm->AnalyzeReverseStream(channels, frame.size(), kSampleRate, webrtc::AudioProcessing::kMono) ==
           webrtc::AudioProcessing::kNoError;
}

bool AudioVoiceProcessor::processCapture(std::span<float> frame) noexcept {
    if (frame.size() != static_cast<size_t>(kFrameSamples)) return false;
    auto& apm = *module_->apm;
    apm.set_stream_delay_ms(delayMs_);
    // A failure may leave the frame half written: it goes on as recorded.
    std::copy(frame.begin(), frame.end(), module_->backup.begin());
    float* channels[] = {frame.data()};
    const int status = apm.ProcessStream(channels, module_->stream, module_->stream, channels);
    if (status == webrtc::AudioProcessing::kNoError) {
        module_->handOut(frame);
        return true;
    }
    std::copy(module_->backup.begin(), module_->backup.end(), frame.begin());
    module_->splicing = false;
    return false;
}

bool AudioVoiceProcessor::processCapture(std::span<const float> frame, std::span<float> out) noexcept {
    if (frame.size() != static_cast<size_t>(kFrameSamples)) return false;
    if (out.size() != kFrameSamples / 6 && out.size() != kFrameSamples / 3 && out.size() != kFrameSamples) return false;
    auto& apm = *module_->apm;
    apm.set_stream_delay_ms(delayMs_);
    const float* in[] = {frame.data()};
    float* dest[] = {out.data()};
    const webrtc::StreamConfig output(static_cast<int>(out.size()) * 100, 1);
    if (apm.ProcessStream(in, module_->stream, output, dest) != webrtc::AudioProcessing::kNoError) {
        module_->splicing = false;
        return false;
    }
    module_->handOut(out);
    return true;
}

bool AudioVoiceProcessor::reset() {
    const bool initialized = module_->apm->Initialize() == webrtc::AudioProcessing::kNoError;
    echoResting_ = module_->apm->echo_cancellation()->Enable(false) == webrtc::AudioProcessing::kNoError;
    module_->forget();
    return initialized;
}

AudioVoiceProcessor::Diagnostics AudioVoiceProcessor::diagnostics() const {
    Diagnostics d;
    auto* aec = module_->apm->echo_cancellation();
    int median = -1, deviation = 0;
    if (aec->GetDelayMetrics(&median, &deviation) == webrtc::AudioProcessing::kNoError)
        d.estimatedDelayMedianMs = median;
    webrtc::EchoCancellation::Metrics metrics{};
    if (aec->GetMetrics(&metrics) == webrtc::AudioProcessing::kNoError)
        d.echoReturnLossEnhancementDb = metrics.echo_return_loss_enhancement.average;
    d.streamHasEcho = aec->stream_has_echo();
    return d;
}

}  // namespace ptt

#include "PTTInfra/Audio/AudioVoiceProcessor.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace ptt {

namespace {

// Gain control: adaptive digital gain toward -3 dBFS, up to 9 dB of
// compression, with the limiter; the module's own defaults for voice.
constexpr int kGainTargetDbfs = 3;
constexpr int kGainCompressionDb = 9;

}  // namespace

struct AudioVoiceProcessor::Module {
    std::unique_ptr<webrtc::AudioProcessing> apm;
    webrtc::StreamConfig stream{kSampleRate, 1};
    std::array<float, kFrameSamples> backup{};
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
    apm->echo_cancellation()->Enable(true);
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
// opens such a gap once, and the canceller converges from the start.
bool AudioVoiceProcessor::analyzeRender(std::span<const float> frame) noexcept {
    if (frame.size() != static_cast<size_t>(kFrameSamples)) return false;
    if (echoResting_) {
        if (std::all_of(frame.begin(), frame.end(), [](float v) { return v == 0.0f; })) return true;
        if (module_->apm->echo_cancellation()->Enable(true) != webrtc::AudioProcessing::kNoError) return false;
        echoResting_ = false;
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
    if (status == webrtc::AudioProcessing::kNoError) return true;
    std::copy(module_->backup.begin(), module_->backup.end(), frame.begin());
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
    return apm.ProcessStream(in, module_->stream, output, dest) == webrtc::AudioProcessing::kNoError;
}

bool AudioVoiceProcessor::reset() {
    const bool initialized = module_->apm->Initialize() == webrtc::AudioProcessing::kNoError;
    echoResting_ = module_->apm->echo_cancellation()->Enable(false) == webrtc::AudioProcessing::kNoError;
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

#pragma once

// The speech framework the recognition service stands on: authorisation, a
// recogniser per locale that says whether it is available, a streaming
// request fed with 16-bit mono PCM buffers, and tasks that report partial and
// final transcriptions or an error with a domain and a code. The phone has
// one built in; on Linux the app runs on `UnavailableSpeechFramework` (no
// offline Mandarin recogniser is packaged), and tests script one.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ptt {

enum class SpeechAuthorizationStatus { notDetermined, denied, restricted, authorized };

// 16-bit integer PCM, one interleaved channel, at `sampleRate`.
struct SpeechAudioFormat {
    int sampleRate = 0;
    int channelCount = 1;

    static SpeechAudioFormat pcm16Mono(int sampleRate) { return {sampleRate, 1}; }
    bool operator==(const SpeechAudioFormat&) const = default;
};

// A block of samples in a format; its frame length never exceeds its
// capacity.
class SpeechPcmBuffer {
public:
    // Absent for a capacity of zero or a format without a rate.
    static std::optional<SpeechPcmBuffer> make(SpeechAudioFormat format, uint32_t frameCapacity);

    const SpeechAudioFormat& format() const noexcept { return format_; }
    uint32_t frameCapacity() const noexcept { return static_cast<uint32_t>(samples_.size()); }
    uint32_t frameLength() const noexcept { return frameLength_; }
    // Copies `samples` in as the buffer's content, cut to its capacity.
    void assign(std::span<const int16_t> samples);
    std::span<const int16_t> int16ChannelData() const noexcept { return {samples_.data(), frameLength_}; }

private:
    SpeechPcmBuffer(SpeechAudioFormat format, uint32_t capacity) : format_(format), samples_(capacity) {}
    SpeechAudioFormat format_;
    std::vector<int16_t> samples_;
    uint32_t frameLength_ = 0;
};

enum class SpeechTaskHint { unspecified, dictation, search, confirmation };

// A streaming recognition request: the owner appends audio while it lasts and
// says when it has ended; the recogniser takes what was appended. Safe to use
// from any thread.
class SpeechAudioBufferRequest {
public:
    bool shouldReportPartialResults = true;
    SpeechTaskHint taskHint = SpeechTaskHint::unspecified;
    bool requiresOnDeviceRecognition = false;

    // Dropped once the audio has ended.
    void append(SpeechPcmBuffer buffer);
    void endAudio();
    bool isAudioEnded() const;

    // The buffers appended since the last call, for the recogniser.
    std::vector<SpeechPcmBuffer> takeAudio();

private:
    mutable std::mutex mutex_;
    std::deque<SpeechPcmBuffer> pending_;
    bool ended_ = false;
};

struct SpeechRecognitionResult {
    std::string bestTranscription;  // the best transcription's formatted text
    bool isFinal = false;
};

struct SpeechRecognitionError {
    std::string domain;
    int64_t code = 0;
    std::string description;
};

// The assistant's "no speech detected": what a turn of noise or silence ends
// with, not worth a report.
inline constexpr const char* kAssistantErrorDomain = "kAFAssistantErrorDomain";
inline constexpr int64_t kNoSpeechDetectedCode = 1110;

class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    virtual void cancel() = 0;
};

// Called on any thread, any number of times with results, until one with a
// final result or with an error; a result may come together with an error.
using SpeechResultHandler =
    std::function<void(const std::optional<SpeechRecognitionResult>& result,
                       const std::optional<SpeechRecognitionError>& error)>;

// A recogniser for one locale.
class LocaleSpeechRecognizer {
public:
    virtual ~LocaleSpeechRecognizer() = default;
    virtual std::string locale() const = 0;
    virtual bool isAvailable() const = 0;
    // Starts recognising what `request` is fed. The recogniser keeps the task
    // alive until it has reported its end (final result or error) or has been
    // cancelled. Null when no task could be started.
    virtual std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioBufferRequest> request,
                                                                   SpeechResultHandler handler) = 0;
};

class SpeechFramework {
public:
    virtual ~SpeechFramework() = default;
    virtual SpeechAuthorizationStatus authorizationStatus() const = 0;
    // The answer may come on any thread.
    virtual void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> completion) = 0;
    // The recogniser for a locale such as "zh-CN", or null when there is none.
    virtual std::shared_ptr<LocaleSpeechRecognizer> recognizer(const std::string& locale) = 0;
};

// A machine without a recogniser: permission is granted (nothing leaves the
// device) and every locale's recogniser reports itself unavailable, so
// captions stay off quietly.
class UnavailableSpeechFramework final : public SpeechFramework {
public:
    SpeechAuthorizationStatus authorizationStatus() const override { return SpeechAuthorizationStatus::authorized; }
    void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> completion) override;
    std::shared_ptr<LocaleSpeechRecognizer> recognizer(const std::string& locale) override;
};

}  // namespace ptt

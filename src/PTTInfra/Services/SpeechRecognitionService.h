#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PTTInfra/Runtime/CallbackSlot.h"
#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Runtime/Uuid.h"
#include "PTTInfra/Services/SpeechFramework.h"
#include "PTTInfra/Services/SpeechRecognizer.h"

namespace ptt {

// Live captions of received voice, in Simplified Chinese ("zh-CN"), on a
// `SpeechFramework`. One recognition per received turn: started for the
// turn's speaker, fed the turn's decoded PCM, told when the audio has ended;
// its partial and final texts come back through `onTranscriptionUpdate` on
// the main queue, tagged with that recognition's own speaker and session id.
//
// Every recognition is bound to the speaker and session id it was started
// with. A new start ends the audio of the one under way without cancelling
// it: its remaining texts still arrive, under its own speaker and session
// id, and its final text or error ends only itself, never the recognition
// started after it.
//
// Threads. Every operation only queues its work on the serial queue
// "com.morvane.veltrano.speech" and returns, so calls from the voice
// service's receive threads keep their order; all state is changed there,
// except the authorisation flag, which the answer sets on the main queue.
// `onError` runs on the speech queue. Queued work and recogniser results
// hold the service weakly.
//
// Wiring into the voice service's receive path (PTTService, built in
// PTTServiceCaptions.cpp). Start, audio and stop are all called from the
// codec-switch queue, so that a turn's last blocks reach its own recognition
// before its audio ends or the next speaker's starts:
// - New turn: where the receive path opens a turn for a new speaker (and
//   after it has handed on the previous turn's record), it gives the turn a
//   fresh `Uuid` kept with the turn (beside the turn id, under the same
//   owner as the turn), then, when captions are on, calls
//   `startRecognitionSession(speaker, turnSessionId, 16000 for Opus / 8000
//   for G.711)`.
// - Audio: after each decoded block is handed to the engine for playing,
//   `appendAudio(samples, rate)` with the same samples and rate.
// - End of turn: where the end-of-turn time-out closes the turn (before the
//   record is finalised), `stopRecognition()`. A turn cut short by a new
//   speaker needs no stop: the next start ends its audio.
// - Captions: the forwarder installed through `setOnTranscriptionUpdate`
//   receives (speaker, sessionId, text, isFinal) on the main queue. It
//   passes every update on to the app unchanged, and stores `text` as the
//   open turn's transcription only when `sessionId` equals that turn's
//   session id (compared under the turn's owner); otherwise it stores
//   nothing. The record of a turn takes the transcription stored with that
//   turn, never one shared across turns, so a late final text of speaker A
//   never lands in speaker B's record, nor in a later turn of A's own.
// - Disconnect may `cancelRecognition()`; the service never reports the
//   cancelled recognition again.
class SpeechRecognitionService final : public SpeechRecognizer,
                                       public std::enable_shared_from_this<SpeechRecognitionService> {
public:
    using ErrorHandler = std::function<void(const SpeechRecognitionError&)>;

    static constexpr const char* kLocale = "zh-CN";
    static constexpr const char* kQueueLabel = "com.morvane.veltrano.speech";

    static std::shared_ptr<SpeechRecognitionService> create(Runtime& runtime,
                                                            std::shared_ptr<SpeechFramework> framework);
    // The process-wide instance on the system runtime, made on first use, on
    // a framework without a recogniser.
    static std::shared_ptr<SpeechRecognitionService> shared();

    ~SpeechRecognitionService() override;

    // Asks the framework; on the main queue records whether permission was
    // granted and calls the completion with that.
    void requestAuthorization(std::function<void(bool authorized)> completion) override;
    SpeechAuthorizationStatus authorizationStatus() const;
    bool isAuthorized() const noexcept { return isAuthorized_.load(std::memory_order_acquire); }
    bool isRecognizing() const noexcept { return isRecognizing_.load(std::memory_order_acquire); }
    // A recogniser for the locale exists and says it is available.
    bool isAvailable() const override;

    // Does nothing unless permission was granted and the recogniser exists
    // and is available. The rate is not needed to start.
    void startRecognition(const std::string& speaker, int sampleRate) override;
    void startRecognitionSession(const std::string& speaker, const Uuid& sessionId, int sampleRate) override;
    // Feeds the recognition under way; dropped while none is, and at any rate
    // but 8000 or 16000.
    void appendAudio(std::span<const int16_t> samples, int sampleRate) override;
    // Ends the audio; the recognition stays until its final text or error.
    void stopRecognition() override;
    // Cancels the current recognition; nothing more is reported of it.
    void cancelRecognition();

    void setOnTranscriptionUpdate(TranscriptionHandler handler) override;
    void setOnError(ErrorHandler handler);

private:
    struct Binding;
    struct Recognition {
        std::shared_ptr<Binding> binding;
        std::shared_ptr<SpeechAudioBufferRequest> request;
        std::shared_ptr<SpeechRecognitionTask> task;
    };

    SpeechRecognitionService(Runtime& runtime, std::shared_ptr<SpeechFramework> framework);

    template <class F>
    void onQueue(F&& work);
    void start(const std::string& speaker, const Uuid& sessionId);
    void append(std::vector<int16_t> samples, int sampleRate);
    void stop();
    void cancel();
    void handleResult(const std::shared_ptr<Binding>& binding, const std::optional<SpeechRecognitionResult>& result,
                      const std::optional<SpeechRecognitionError>& error);
    void endCurrentIf(const std::shared_ptr<Binding>& binding);
    void deliver(const std::string& speaker, const Uuid& sessionId, const std::string& text, bool isFinal) const;

    Runtime& runtime_;
    const QueuePtr queue_;
    const std::shared_ptr<SpeechFramework> framework_;
    const std::shared_ptr<LocaleSpeechRecognizer> recognizer_;

    std::atomic<bool> isAuthorized_{false};
    std::atomic<bool> isRecognizing_{false};
    std::optional<Recognition> current_;  // on queue_

    CallbackSlot<void(const std::string&, const Uuid&, const std::string&, bool)> onTranscriptionUpdate_;
    CallbackSlot<void(const SpeechRecognitionError&)> onError_;
};

}  // namespace ptt

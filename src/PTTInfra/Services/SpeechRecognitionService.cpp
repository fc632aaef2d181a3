/*
 * Turns calls from other threads into work on one serial queue, which drives at most one current
 * recognition and sorts the results that come back. Audio flows from appendAudio through append
 * into the current request; results re-enter the queue through handleResult, and texts go on to
 * the main queue for delivery. The recognising flag is true only while a current recognition is
 * held and its audio is open, so after a stop the recognition is still current but takes no more
 * audio. Nothing starts until requestAuthorization has been answered with a grant.
 */
#include "PTTInfra/Services/SpeechRecognitionService.h"

#include <vector>

namespace ptt {

// What a recognition was started for. Its result handler keeps it, so every
// result is told apart by the recognition that produced it rather than by
// whichever one is current when the result is handled. Touched on the
// speech queue only.
struct SpeechRecognitionService::Binding {
    std::string speaker;
    Uuid sessionId;
    // Once set, handleResult ignores everything further from this recognition, even results that
    // were already queued.
    bool ended = false;  // its final result, error or cancel has been seen
};

std::shared_ptr<SpeechRecognitionService> SpeechRecognitionService::create(Runtime& runtime,
                                                                           std::shared_ptr<SpeechFramework> framework) {
    // The constructor is private, so make_shared cannot reach it. The object must be owned by a
    // shared_ptr from the start, because onQueue relies on weak_from_this and would silently drop
    // all work otherwise.
    return std::shared_ptr<SpeechRecognitionService>(new SpeechRecognitionService(runtime, std::move(framework)));
}

std::shared_ptr<SpeechRecognitionService> SpeechRecognitionService::shared() {
    static const std::shared_ptr<SpeechRecognitionService> instance =
        create(Runtime::system(), std::make_shared<UnavailableSpeechFramework>());
    return instance;
}

SpeechRecognitionService::SpeechRecognitionService(Runtime& runtime, std::shared_ptr<SpeechFramework> framework)
    : runtime_(runtime),
      queue_(runtime.makeSerialQueue(kQueueLabel, QoS::defaultQoS)),
      framework_(std::move(framework)),
      recognizer_(framework_ ? framework_->recognizer(kLocale) : nullptr) {}

bool SpeechRecognitionService::isAvailable() const {
    return recognizer_ && recognizer_->isAvailable();
}

SpeechRecognitionService::~SpeechRecognitionService() {
    // No queued work can run any more (it holds the service weakly), so the
    // recognition is ours alone; stop the recogniser working for nobody.
    if (current_ && current_->task) current_->task->cancel();
}

template <class F>
void SpeechRecognitionService::onQueue(F&& work) {
    // The weak pointer is locked only when the work runs: pending work does not keep the service
    // alive, but a piece that has begun holds it until it returns.
    queue_->async([weak = weak_from_this(), work = std::forward<F>(work)]() mutable {
        if (auto self = weak.lock()) work(*self);
    });
}

void SpeechRecognitionService::requestAuthorization(std::function<void(bool authorized)> completion) {
    if (!framework_) {
        runtime_.mainQueue()->async([completion = std::move(completion)] {
            if (completion) completion(false);
        });
        return;
    }
    // The runtime is captured by reference, apart from the service, so the completion is still
    // called when the service has gone before the answer; the runtime must therefore outlive the
    // request. The flag is stored before the completion runs, so a completion may start a
    // recognition straight away.
    framework_->requestAuthorization(
        [weak = weak_from_this(), &runtime = runtime_, completion = std::move(completion)](SpeechAuthorizationStatus status) {
            runtime.mainQueue()->async([weak, completion, status] {
                const bool granted = status == SpeechAuthorizationStatus::authorized;
                if (auto self = weak.lock()) self->isAuthorized_.store(granted, std::memory_order_release);
                if (completion) completion(granted);
            });
        });
}

SpeechAuthorizationStatus SpeechRecognitionService::authorizationStatus() const {
    return framework_ ? framework_->authorizationStatus() : SpeechAuthorizationStatus::restricted;
}

void SpeechRecognitionService::startRecognition(const std::string& speaker, int sampleRate) {
    startRecognitionSession(speaker, Uuid::random(), sampleRate);
}

// The rate is left unnamed because each appended block carries its own.
void SpeechRecognitionService::startRecognitionSession(const std::string& speaker, const Uuid& sessionId, int) {
    onQueue([speaker, sessionId](SpeechRecognitionService& self) { self.start(speaker, sessionId); });
}

void SpeechRecognitionService::appendAudio(std::span<const int16_t> samples, int sampleRate) {
    // The samples are copied before returning, since the caller's span may no longer be valid when
    // the queue gets to them.
    onQueue([samples = std::vector<int16_t>(samples.begin(), samples.end()), sampleRate](
                SpeechRecognitionService& self) mutable { self.append(std::move(samples), sampleRate); });
}

void SpeechRecognitionService::stopRecognition() {
    onQueue([](SpeechRecognitionService& self) { self.stop(); });
}

void SpeechRecognitionService::cancelRecognition() {
    onQueue([](SpeechRecognitionService& self) { self.cancel(); });
}

void SpeechRecognitionService::setOnTranscriptionUpdate(TranscriptionHandler handler) {
    onTranscriptionUpdate_.set(std::move(handler));
}

void SpeechRecognitionService::setOnError(ErrorHandler handler) { onError_.set(std::move(handler)); }

void SpeechRecognitionService::start(const std::string& speaker, const Uuid& sessionId) {
    // Checked on the queue when the start is reached, not when it was requested, so a grant
    // recorded in between counts.
    if (!isAuthorized() || !recognizer_ || !recognizer_->isAvailable()) return;

    // The recognition under way hears no more, but is not cancelled: what it
    // has heard so far may still come back as its final text.
    if (isRecognizing()) {
        current_->request->endAudio();
        isRecognizing_.store(false, std::memory_order_release);
    }
    // Lets go of the old task without cancelling it; it lives on because a recogniser must keep
    // its task until the end is reported. Its handler still holds the old binding, so late texts
    // keep their own speaker and session id.
    current_.reset();

    auto binding = std::make_shared<Binding>();
    binding->speaker = speaker;
    binding->sessionId = sessionId;

    auto request = std::make_shared<SpeechAudioBufferRequest>();
    request->shouldReportPartialResults = true;
    request->taskHint = SpeechTaskHint::dictation;
    request->requiresOnDeviceRecognition = false;

    // The handler may be called on any thread, even before recognitionTask returns. It only queues
    // the result, so handleResult runs after this start has finished and finds current_ already
    // set. Holding the service weakly avoids a cycle from service to task to handler and back.
    auto task = recognizer_->recognitionTask(
        request, [weak = weak_from_this(), binding](const std::optional<SpeechRecognitionResult>& result,
                                                    const std::optional<SpeechRecognitionError>& error) {
            auto self = weak.lock();
            if (!self) return;
            self->onQueue([binding, result, error](SpeechRecognitionService& s) { s.handleResult(binding, result, error); });
        });
    // The earlier recognition has already been released and the flag is false, so audio for this
    // turn is dropped until another start succeeds.
    if (!task) return;  // the recogniser could not take it: stay idle

    current_ = Recognition{std::move(binding), std::move(request), std::move(task)};
    isRecognizing_.store(true, std::memory_order_release);
}

void SpeechRecognitionService::append(std::vector<int16_t> samples, int sampleRate) {
    if (!isRecognizing() || !current_ || !current_->request) return;
    if (sampleRate != 8000 && sampleRate != 16000) return;
    // An empty block gives a capacity of zero, for which make returns nothing. A block of 320
    // samples at 16000 Hz becomes a buffer of 320 frames, which is 20 ms of audio.
    auto buffer = SpeechPcmBuffer::make(SpeechAudioFormat::pcm16Mono(sampleRate), static_cast<uint32_t>(samples.size()));
    if (!buffer) return;  // nothing to hear
    buffer->assign(samples);
    current_->request->append(std::move(*buffer));
}

void SpeechRecognitionService::stop() {
    if (!isRecognizing()) return;
    // current_ is kept, so a cancel after the stop can still reach the task while its final text
    // is awaited.
    current_->request->endAudio();
    isRecognizing_.store(false, std::memory_order_release);
}

void SpeechRecognitionService::cancel() {
    if (!current_) return;
    // Whatever the recogniser still says about it (typically a cancellation
    // error) is of no interest to anyone.
    current_->binding->ended = true;
    // The task is moved out and the state cleared before cancel is called, so the service is
    // already idle if the recogniser reacts at once. Only the current recognition is affected; one
    // that a later start replaced can still deliver its texts.
    auto task = std::move(current_->task);
    current_.reset();
    isRecognizing_.store(false, std::memory_order_release);
    if (task) task->cancel();
}

void SpeechRecognitionService::handleResult(const std::shared_ptr<Binding>& binding,
                                            const std::optional<SpeechRecognitionResult>& result,
                                            const std::optional<SpeechRecognitionError>& error) {
    if (binding->ended) return;
    if (error) {
        binding->ended = true;
        endCurrentIf(binding);
        // Both parts must match: code 1110 in the assistant's domain ends the recognition quietly,
        // while the same code in another domain goes to onError_.
        const bool noSpeech = error->domain == kAssistantErrorDomain && error->code == kNoSpeechDetectedCode;
        if (noSpeech) return;
        onError_(*error);
        return;
    }
    if (!result) return;

    // Speaker, id and text are copied into the work, so delivery on the main queue touches no
    // state owned by the speech queue. A final text is posted before its recognition is closed
    // below, and partial texts leave the recognition open for more.
    runtime_.mainQueue()->async([weak = weak_from_this(), speaker = binding->speaker, sessionId = binding->sessionId,
                                 text = result->bestTranscription, isFinal = result->isFinal] {
        if (auto self = weak.lock()) self->deliver(speaker, sessionId, text, isFinal);
    });
    if (result->isFinal) {
        binding->ended = true;
        endCurrentIf(binding);
    }
}

void SpeechRecognitionService::endCurrentIf(const std::shared_ptr<Binding>& binding) {
    // Compares binding identity, not speaker or id. If A was replaced by B and A's final text then
    // arrives, A's binding is not the current one, so B keeps recognising.
    if (!current_ || current_->binding != binding) return;
    current_.reset();
    isRecognizing_.store(false, std::memory_order_release);
}

void SpeechRecognitionService::deliver(const std::string& speaker, const Uuid& sessionId, const std::string& text,
                                       bool isFinal) const {
    onTranscriptionUpdate_(speaker, sessionId, text, isFinal);
}

}  // namespace ptt

/*
 * Lets a test play the speech recogniser. The framework hands out recognisers, a recogniser turns
 * a request and its handler into a task, and the framework keeps that task for the test to feed
 * results through. The script's settings sit under the framework's mutex, which its recognisers
 * use too; each task guards its audio and cancel flag with a mutex of its own. Handlers and
 * completions run on the caller's thread with neither mutex held.
 */
#include "support/ScriptedSpeechFramework.h"

namespace ptt::test {

void ScriptedSpeechTask::cancel() {
    std::lock_guard lock(mutex_);
    // Only noted: report() does not look at it, so a test can still deliver a result after the
    // cancel.
    cancelled_ = true;
}

bool ScriptedSpeechTask::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// The caller holds mutex_. Samples and rates are appended in the same pass, so samples() and
// bufferRates() can be called in any order and neither misses audio the other fetched.
void ScriptedSpeechTask::drain() {
    for (auto& buffer : request_->takeAudio()) {
        const auto data = buffer.int16ChannelData();
        samples_.insert(samples_.end(), data.begin(), data.end());
        rates_.push_back(buffer.format().sampleRate);
    }
}

std::vector<int16_t> ScriptedSpeechTask::samples() {
    std::lock_guard lock(mutex_);
    drain();
    return samples_;
}

std::vector<int> ScriptedSpeechTask::bufferRates() {
    std::lock_guard lock(mutex_);
    drain();
    return rates_;
}

void ScriptedSpeechTask::report(const std::optional<SpeechRecognitionResult>& result,
                                const std::optional<SpeechRecognitionError>& error) {
    if (handler_) handler_(result, error);
}

class ScriptedSpeechFramework::Recognizer final : public LocaleSpeechRecognizer {
public:
    Recognizer(ScriptedSpeechFramework& owner, std::string locale) : owner_(owner), locale_(std::move(locale)) {}
    std::string locale() const override { return locale_; }
    bool isAvailable() const override {
        std::lock_guard lock(owner_.mutex_);
        // Read from the owner at each call, so setAvailable() also reaches recognisers already
        // handed out.
        return owner_.available_;
    }
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioBufferRequest> request,
                                                           SpeechResultHandler handler) override {
        std::lock_guard lock(owner_.mutex_);
        if (owner_.refusesTasks_) return nullptr;
        auto task = std::make_shared<ScriptedSpeechTask>(std::move(request), std::move(handler));
        // This reference keeps the task readable after the code under test has let go of it.
        owner_.tasks_.push_back(task);
        return task;
    }

private:
    ScriptedSpeechFramework& owner_;  // outlives its recognisers in every test
    std::string locale_;
};

void ScriptedSpeechFramework::setAuthorization(SpeechAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}
void ScriptedSpeechFramework::setAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}
void ScriptedSpeechFramework::setHasRecognizer(bool has) {
    std::lock_guard lock(mutex_);
    hasRecognizer_ = has;
}
void ScriptedSpeechFramework::setRefusesTasks(bool refuses) {
    std::lock_guard lock(mutex_);
    refusesTasks_ = refuses;
}

std::vector<std::shared_ptr<ScriptedSpeechTask>> ScriptedSpeechFramework::tasks() const {
    std::lock_guard lock(mutex_);
    return tasks_;
}
std::vector<std::string> ScriptedSpeechFramework::localesAsked() const {
    std::lock_guard lock(mutex_);
    return locales_;
}
size_t ScriptedSpeechFramework::authorizationRequests() const {
    std::lock_guard lock(mutex_);
    return authorizationRequests_;
}

SpeechAuthorizationStatus ScriptedSpeechFramework::authorizationStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void ScriptedSpeechFramework::requestAuthorization(std::function<void(SpeechAuthorizationStatus)> completion) {
    SpeechAuthorizationStatus status;
    {
        std::lock_guard lock(mutex_);
        ++authorizationRequests_;
        // Copied out so that the completion runs unlocked and may call the framework again.
        status = status_;
    }
    if (completion) completion(status);
}

std::shared_ptr<LocaleSpeechRecognizer> ScriptedSpeechFramework::recognizer(const std::string& locale) {
    std::lock_guard lock(mutex_);
    // Noted before the refusal below, so localesAsked() also lists requests that got no
    // recogniser.
    locales_.push_back(locale);
    if (!hasRecognizer_) return nullptr;
    return std::make_shared<Recognizer>(*this, locale);
}

}  // namespace ptt::test

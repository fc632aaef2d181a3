#pragma once

// A speech framework driven by the test: it answers authorisation as told,
// has a recogniser whose availability the test sets, and keeps every task it
// starts so that the test can read the audio each was fed and make it report
// partial texts, final texts and errors (from any thread).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PTTInfra/Services/SpeechFramework.h"

namespace ptt::test {

class ScriptedSpeechTask final : public SpeechRecognitionTask {
public:
    ScriptedSpeechTask(std::shared_ptr<SpeechAudioBufferRequest> request, SpeechResultHandler handler)
        : request_(std::move(request)), handler_(std::move(handler)) {}

    void cancel() override;
    bool isCancelled() const;
    const SpeechAudioBufferRequest& request() const { return *request_; }
    bool audioEnded() const { return request_->isAudioEnded(); }
    // Every sample fed so far, and the rate of each buffer, in order.
    std::vector<int16_t> samples();
    std::vector<int> bufferRates();

    // Calls the handler as the recogniser would.
    void sayPartial(const std::string& text) { report(SpeechRecognitionResult{text, false}, std::nullopt); }
    void sayFinal(const std::string& text) { report(SpeechRecognitionResult{text, true}, std::nullopt); }
    void fail(std::string domain, int64_t code) {
        report(std::nullopt, SpeechRecognitionError{std::move(domain), code, "scripted failure"});
    }
    void report(const std::optional<SpeechRecognitionResult>& result,
                const std::optional<SpeechRecognitionError>& error);

private:
    void drain();
    const std::shared_ptr<SpeechAudioBufferRequest> request_;
    const SpeechResultHandler handler_;
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::vector<int16_t> samples_;
    std::vector<int> rates_;
};

class ScriptedSpeechFramework final : public SpeechFramework {
public:
    // ---- the script ----
    void setAuthorization(SpeechAuthorizationStatus status);
    void setAvailable(bool available);
    void setHasRecognizer(bool has);  // read when the recogniser is asked for
    void setRefusesTasks(bool refuses);

    // ---- what happened ----
    std::vector<std::shared_ptr<ScriptedSpeechTask>> tasks() const;
    std::shared_ptr<ScriptedSpeechTask> task(size_t index) const { return tasks().at(index); }
    std::vector<std::string> localesAsked() const;
    size_t authorizationRequests() const;

    SpeechAuthorizationStatus authorizationStatus() const override;
    void requestAuthorization(std::function<void(SpeechAuthorizationStatus)> completion) override;
    std::shared_ptr<LocaleSpeechRecognizer> recognizer(const std::string& locale) override;

private:
    class Recognizer;
    mutable std::mutex mutex_;
    SpeechAuthorizationStatus status_ = SpeechAuthorizationStatus::authorized;
    bool available_ = true;
    bool hasRecognizer_ = true;
    bool refusesTasks_ = false;
    size_t authorizationRequests_ = 0;
    std::vector<std::string> locales_;
    std::vector<std::shared_ptr<ScriptedSpeechTask>> tasks_;
};

}  // namespace ptt::test

/*
 * Carries PCM blocks from a producer to a recogniser, and supplies the fallback framework that has
 * no working recogniser. A block gets a fixed capacity from make, is filled by assign and is then
 * moved into a request, where one mutex guards both the pending blocks and the ended flag. Ending
 * the audio only bars further blocks; those already pending can still be taken.
 */
#include "PTTInfra/Services/SpeechFramework.h"

#include <algorithm>

namespace ptt {

std::optional<SpeechPcmBuffer> SpeechPcmBuffer::make(SpeechAudioFormat format, uint32_t frameCapacity) {
    if (frameCapacity == 0 || format.sampleRate <= 0 || format.channelCount != 1) return std::nullopt;
    return SpeechPcmBuffer(format, frameCapacity);
}

void SpeechPcmBuffer::assign(std::span<const int16_t> samples) {
    // With a capacity of 320, 300 samples give a frame length of 300, while 400 give 320 and the
    // last 80 are dropped.
    const size_t n = std::min(samples.size(), samples_.size());
    std::copy_n(samples.begin(), n, samples_.begin());
    frameLength_ = static_cast<uint32_t>(n);
}

void SpeechAudioBufferRequest::append(SpeechPcmBuffer buffer) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    pending_.push_back(std::move(buffer));
}

void SpeechAudioBufferRequest::endAudio() {
    std::lock_guard lock(mutex_);
    ended_ = true;
}

bool SpeechAudioBufferRequest::isAudioEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::vector<SpeechPcmBuffer> SpeechAudioBufferRequest::takeAudio() {
    std::lock_guard lock(mutex_);
    // Moves the blocks out in the order they were appended; the deque keeps their moved-from
    // shells until it is cleared.
    std::vector<SpeechPcmBuffer> out(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_.clear();
    return out;
}

namespace {

class UnavailableRecognizer final : public LocaleSpeechRecognizer {
public:
    explicit UnavailableRecognizer(std::string locale) : locale_(std::move(locale)) {}
    std::string locale() const override { return locale_; }
    bool isAvailable() const override { return false; }
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioBufferRequest>,
                                                           SpeechResultHandler) override {
        return nullptr;
    }

private:
    std::string locale_;
};

}  // namespace

void UnavailableSpeechFramework::requestAuthorization(std::function<void(SpeechAuthorizationStatus)> completion) {
    // Answers on the caller's thread before returning, so a caller must not hold a lock that its
    // completion takes.
    if (completion) completion(SpeechAuthorizationStatus::authorized);
}

std::shared_ptr<LocaleSpeechRecognizer> UnavailableSpeechFramework::recognizer(const std::string& locale) {
    return std::make_shared<UnavailableRecognizer>(locale);
}

}  // namespace ptt

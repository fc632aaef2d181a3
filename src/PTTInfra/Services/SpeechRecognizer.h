#pragma once

#include <functional>
#include <span>
#include <string>

#include "PTTInfra/Runtime/Uuid.h"

namespace ptt {

// What the voice service needs of live speech recognition: one streaming
// recognition per received turn, fed with the turn's decoded PCM (8 kHz for
// G.711, 16 kHz for Opus), whose partial and final texts come back tagged with
// the speaker and a session id. Every call only queues work and returns; the
// voice service calls them from its receive threads.
class SpeechRecognizer {
public:
    using TranscriptionHandler =
        std::function<void(const std::string& speaker, const Uuid& sessionId, const std::string& text, bool isFinal)>;

    virtual ~SpeechRecognizer() = default;

    // Asks for permission to recognise; the completion tells whether it was
    // granted.
    virtual void requestAuthorization(std::function<void(bool authorized)> completion) = 0;
    // Ends the audio of the recognition under way (its results still come,
    // under its own speaker and session id) and starts one for `speaker`
    // under a new session id.
    virtual void startRecognition(const std::string& speaker, int sampleRate) = 0;
    // The same under a session id the caller chose, so that the caller can
    // tell this recognition's texts from those of the ones before it (a late
    // final text of the previous speaker). Recognisers that cannot be told
    // the id start one under an id of their own.
    virtual void startRecognitionSession(const std::string& speaker, const Uuid& sessionId, int sampleRate) {
        (void)sessionId;
        startRecognition(speaker, sampleRate);
    }
    virtual void appendAudio(std::span<const int16_t> samples, int sampleRate) = 0;
    virtual void stopRecognition() = 0;
    // Replaces the receiver of recognised texts (null removes it).
    virtual void setOnTranscriptionUpdate(TranscriptionHandler handler) = 0;
    // Whether this recogniser can produce any text at all on this machine;
    // one without a recognition engine behind it says no, so that the
    // captions switch can tell the user.
    virtual bool isAvailable() const { return true; }
};

}  // namespace ptt

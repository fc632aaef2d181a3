#include "PTTInfra/Runtime/QueueAssert.h"
#include "PTTInfra/Services/PTTService.h"

// Live captions of received voice: one recognition per received turn, under
// a session id the turn keeps, so that every caption can be told by the turn
// it belongs to.
//
// The recogniser is told to start and stop on the codec-switch queue, the
// queue that feeds it the turn's decoded blocks: a turn's last blocks, still
// on their way when the next speaker starts or the turn times out, reach that
// turn's own recognition before it hears that its audio has ended, and never
// the next speaker's.

namespace ptt {

void PTTService::beginTurnRecognition(const std::string& speaker, AudioCodec codec, bool previousCaptioned) {
    assertOnQueue(*control_);
    auto recognizer = speechRecognizer_;
    if (!recognizer) return;
    if (owned().speechRecognitionEnabled) {
        // Starting ends the previous turn's recognition, if it still runs.
        const Uuid sessionId = Uuid::random();
        rxTurn_.recognitionSessionId = sessionId;
        codecSwitchQueue_->async([recognizer, speaker, sessionId, rate = sampleRate(codec)] {
            recognizer->startRecognitionSession(speaker, sessionId, rate);
        });
    } else if (previousCaptioned) {
        // Captions went off during the previous turn: nothing new starts,
        // so its recognition is ended here.
        codecSwitchQueue_->async([recognizer] { recognizer->stopRecognition(); });
    }
}

void PTTService::endTurnRecognition() {
    assertOnQueue(*control_);
    if (!rxTurn_.recognitionSessionId || !speechRecognizer_) return;
    codecSwitchQueue_->async([recognizer = speechRecognizer_] { recognizer->stopRecognition(); });
}

// A caption belongs to the turn of its session only. One that arrives after
// its turn has been recorded, or while another speaker's turn is open, is
// kept nowhere here (the app finds the record by the session id).
void PTTService::storeCaption(const Uuid& sessionId, const std::string& text) {
    assertOnQueue(*control_);
    if (rxTurn_.id == 0 || rxTurn_.recognitionSessionId != sessionId) return;
    rxTurn_.transcription = text;
}

void PTTService::raiseCaptionOnMain(const std::string& speaker, const Uuid& sessionId, const std::string& text,
                                    bool isFinal) {
    QueuePtr main = runtime_.mainQueue();
    if (main->isCurrent()) {
        onTranscriptionUpdate_(speaker, sessionId, text, isFinal);
        return;
    }
    main->async([weak = weak_from_this(), speaker, sessionId, text, isFinal] {
        if (auto self = weak.lock()) self->onTranscriptionUpdate_(speaker, sessionId, text, isFinal);
    });
}

}  // namespace ptt

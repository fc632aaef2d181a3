#pragma once

// The talk button for QML: the controller over a monotonic clock, with the
// view model's state bound in and the two requests as signals. The screen
// connects talkStartRequested/talkStopRequested to the view model's talk
// operations, each as its own task.

#include <QElapsedTimer>
#include <QObject>
#include <QVariantMap>

#include "Veltrano/Voice/TalkButtonController.h"

namespace ptt::voice {

class TalkButton : public QObject, private TalkActions {
    Q_OBJECT
    Q_PROPERTY(bool talking READ isTalking WRITE setTalking NOTIFY talkingChanged)
    Q_PROPERTY(bool connected READ isConnected WRITE setConnected NOTIFY connectedChanged)
    Q_PROPERTY(bool toggleLocked READ isToggleLocked NOTIFY toggleLockedChanged)

public:
    explicit TalkButton(QObject* parent = nullptr);
    // For tests: the clock the press lengths are measured with (seconds).
    TalkButton(TalkButtonController::Clock clock, QObject* parent = nullptr);

    bool isTalking() const { return controller_.isTalking(); }
    void setTalking(bool talking);
    bool isConnected() const { return controller_.isConnected(); }
    void setConnected(bool connected);
    bool isToggleLocked() const { return controller_.isToggleLocked(); }

    Q_INVOKABLE void touchDown();
    Q_INVOKABLE void touchMoved();
    Q_INVOKABLE void touchUp();
    Q_INVOKABLE void touchCancelled();

    // The button's look for a state: border, icon, fillTop, fillBottom and
    // effect colours, scale and whether the effect shows.
    Q_INVOKABLE QVariantMap look(bool talking, bool hasCurrentSpeaker, bool opusReceive) const;
    // Only touches inside the ring count.
    Q_INVOKABLE static bool insideRing(double x, double y, double width, double height);

signals:
    void talkStartRequested();
    void talkStopRequested();
    void talkingChanged();
    void connectedChanged();
    void toggleLockedChanged();

private:
    void startTalking() override { emit talkStartRequested(); }
    void stopTalking() override { emit talkStopRequested(); }
    template <class F>
    void run(F step);

    QElapsedTimer elapsed_;
    TalkButtonController controller_;
};

}  // namespace ptt::voice

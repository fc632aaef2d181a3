#pragma once

// The DMR room as the room screen binds it: everything it shows comes from
// the bridge model's mirrors (DmrLinkModel) through the rules in DmrRules.h;
// the talk key, the talk-group sheet, the exit and the room leaving the
// screen act through its operations. The model is the app's one; the screen
// tells it when it is shown and hidden, so each showing starts with the
// sheet closed.

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include "Veltrano/Dmr/Haptics.h"

namespace ptt {
class DmrLinkModel;
}

namespace ptt::dmr {

class DmrRoomModel : public QObject {
    Q_OBJECT
    // The dashboard, lamps, own station, received call and footer.
    Q_PROPERTY(QVariantMap dashboard READ dashboard NOTIFY changed)
    // The level meter: {label, color, active, fill, readout}.
    Q_PROPERTY(QVariantMap meter READ meterValue NOTIFY meterChanged)
    Q_PROPERTY(QVariantList lastHeard READ lastHeard NOTIFY lastHeardChanged)
    // The talk block: {look, enabled, outerRing, outerScale, innerRing,
    // coreCenter, coreEdge, icon, label, statusKind, statusText, statusColor}.
    Q_PROPERTY(QVariantMap talkKey READ talkKey NOTIFY changed)
    Q_PROPERTY(QVariantList talkGroupRows READ talkGroupRowList NOTIFY changed)
    Q_PROPERTY(bool showTGPicker READ showTGPicker NOTIFY showTGPickerChanged)

public:
    explicit DmrRoomModel(DmrLinkModel& link, QObject* parent = nullptr);

    QVariantMap dashboard() const;
    QVariantMap meterValue() const;
    QVariantList lastHeard() const;
    QVariantMap talkKey() const;
    QVariantList talkGroupRowList() const;
    bool showTGPicker() const { return showTGPicker_; }

    // The screen came on screen / left it.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void hidden();

    // The talk key: a touch began on it, and ended (lifted anywhere, the
    // pointer grab lost, the window deactivated).
    Q_INVOKABLE void pressKey();
    Q_INVOKABLE void releaseKey();

    // The talk-group button, the sheet's "关闭" and a tap on a row.
    Q_INVOKABLE void openTGPicker();
    Q_INVOKABLE void closeTGPicker();
    Q_INVOKABLE void selectTalkGroup(int tgID);

    const HapticLog& haptics() const { return haptics_; }

signals:
    void changed();
    void meterChanged();
    void lastHeardChanged();
    void showTGPickerChanged();

private:
    bool linkActive() const;
    void setShowTGPicker(bool shown);

    DmrLinkModel& link_;
    HapticLog haptics_;
    bool showTGPicker_ = false;
    // This touch pressed the key: its end releases it whatever is drawn.
    bool touchPressed_ = false;
};

}  // namespace ptt::dmr

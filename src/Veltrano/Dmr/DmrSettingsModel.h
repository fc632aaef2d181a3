#pragma once

// The DMR settings form: local copies of the bridge settings that reach the
// stored settings and the bridge model only through save() or listen(); the
// network presets, the talk-group/custom-entry pair, the module entry, the
// stepper limits, the two toasts and the link section. The screen calls
// shown() each time it comes on screen, which loads the form from the bridge
// model's settings and then runs the change handlers a load sets off, once,
// in a fixed order (network preset, talk group, module).

#include <QObject>
#include <QStringList>
#include <QVariantList>

#include "Veltrano/Dmr/DmrRules.h"

namespace ptt {
class DmrLinkModel;
}

namespace ptt::dmr {

class DmrSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString callsign READ callsign WRITE setCallsign NOTIFY formChanged)
    Q_PROPERTY(QString dmrID READ dmrID WRITE setDmrID NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(int talkgroup READ talkgroup WRITE setTalkgroup NOTIFY formChanged)
    Q_PROPERTY(QString customTG READ customTG WRITE setCustomTG NOTIFY formChanged)
    Q_PROPERTY(int networkIndex READ networkIndex WRITE setNetworkIndex NOTIFY formChanged)
    Q_PROPERTY(QString dmrServer READ dmrServer WRITE setDmrServer NOTIFY formChanged)
    // The port as digits; text that is not a whole number leaves the port.
    Q_PROPERTY(QString dmrPort READ dmrPortText WRITE setDmrPortText NOTIFY formChanged)
    Q_PROPERTY(int essid READ essid NOTIFY formChanged)
    Q_PROPERTY(QString module READ module WRITE setModule NOTIFY formChanged)
    Q_PROPERTY(int colorCode READ colorCode NOTIFY formChanged)
    Q_PROPERTY(int slot READ slot NOTIFY formChanged)
    // Derived rows.
    Q_PROPERTY(QString essidLine READ essidLine NOTIFY formChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY formChanged)
    Q_PROPERTY(bool showsModule READ showsModule NOTIFY formChanged)
    Q_PROPERTY(QStringList networkNames READ networkNames CONSTANT)
    // {tgID, text} per announced talk group, ascending; and the index of
    // the form's talk group among them (-1 when it is not announced).
    Q_PROPERTY(QVariantList talkGroupOptions READ talkGroupOptions NOTIFY talkGroupsChanged)
    Q_PROPERTY(int talkGroupIndex READ talkGroupIndex NOTIFY talkGroupsChanged)
    // The steppers' ends: a button at its limit is drawn grey and does nothing.
    Q_PROPERTY(bool colorCodeCanDecrease READ colorCodeCanDecrease NOTIFY formChanged)
    Q_PROPERTY(bool colorCodeCanIncrease READ colorCodeCanIncrease NOTIFY formChanged)
    Q_PROPERTY(bool slotCanDecrease READ slotCanDecrease NOTIFY formChanged)
    Q_PROPERTY(bool slotCanIncrease READ slotCanIncrease NOTIFY formChanged)
    // The device token of the bridge settings; the row's text (deviceTokenText);
    // whether there is one to copy.
    Q_PROPERTY(QString deviceToken READ deviceToken NOTIFY linkChanged)
    Q_PROPERTY(QString deviceTokenText READ deviceTokenText NOTIFY linkChanged)
    Q_PROPERTY(bool canCopyToken READ canCopyToken NOTIFY linkChanged)
    // Why the password and the device token were not kept (a locked or
    // missing keyring); empty when they were.
    Q_PROPERTY(QString secretsNotice READ secretsNotice NOTIFY linkChanged)
    // The note under the link section: where the device token is kept
    // (deviceTokenNote).
    Q_PROPERTY(QString tokenNote READ tokenNote NOTIFY linkChanged)
    // The link section: {text, color, controls ("listen"/"connecting"/"linked"/"retrying"),
    // busyText (the spinner row's words), dmrState}.
    Q_PROPERTY(QVariantMap link READ link NOTIFY linkChanged)
    Q_PROPERTY(bool showSavedToast READ showSavedToast NOTIFY toastsChanged)
    Q_PROPERTY(bool showCopiedToast READ showCopiedToast NOTIFY toastsChanged)
    Q_PROPERTY(bool isJoining READ isJoining NOTIFY toastsChanged)

public:
    explicit DmrSettingsModel(DmrLinkModel& link, QObject* parent = nullptr);

    const SettingsForm& form() const { return form_; }
    const QString& callsign() const { return form_.callsign; }
    void setCallsign(const QString& v);
    const QString& dmrID() const { return form_.dmrID; }
    void setDmrID(const QString& v);
    const QString& password() const { return form_.password; }
    void setPassword(const QString& v);
    int talkgroup() const { return form_.talkgroup; }
    void setTalkgroup(int v);
    const QString& customTG() const { return form_.customTG; }
    void setCustomTG(const QString& v);
    int networkIndex() const;
    void setNetworkIndex(int index);
    void setNetworkType(DMRNetworkType type);
    const QString& dmrServer() const { return form_.dmrServer; }
    void setDmrServer(const QString& v);
    int dmrPort() const { return form_.dmrPort; }
    QString dmrPortText() const { return QString::number(form_.dmrPort); }
    void setDmrPortText(const QString& v);
    int essid() const { return form_.essid; }
    const QString& module() const { return form_.module; }
    void setModule(const QString& v);
    int colorCode() const { return form_.colorCode; }
    int slot() const { return form_.slot; }

    QString essidLine() const { return dmr::essidLine(form_.dmrID, form_.essid); }
    QString hint() const { return dmr_network::hint(form_.networkType); }
    bool showsModule() const { return form_.networkType == DMRNetworkType::xlx; }
    QStringList networkNames() const;
    QVariantList talkGroupOptions() const;
    int talkGroupIndex() const;
    bool colorCodeCanDecrease() const { return form_.colorCode >= 1; }
    bool colorCodeCanIncrease() const { return form_.colorCode <= 14; }
    bool slotCanDecrease() const { return form_.slot >= 2; }
    bool slotCanIncrease() const { return form_.slot <= 1; }
    QString deviceToken() const;
    QString deviceTokenText() const;
    bool canCopyToken() const { return !deviceToken().isEmpty(); }
    QString secretsNotice() const;
    QString tokenNote() const;
    QVariantMap link() const;
    bool showSavedToast() const { return showSavedToast_; }
    bool showCopiedToast() const { return showCopiedToast_; }
    bool isJoining() const { return isJoining_; }

    // The screen came on screen: the form is loaded afresh.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void stepEssid(int delta);
    Q_INVOKABLE void decreaseColorCode();
    Q_INVOKABLE void increaseColorCode();
    Q_INVOKABLE void decreaseSlot();
    Q_INVOKABLE void increaseSlot();
    // "保存": stores the form, shows the toast for 1.5 s.
    Q_INVOKABLE void save();
    // The copy button: the device token to the clipboard, 1.5 s of tick.
    Q_INVOKABLE void copyToken();
    // "监听": stores the form, then connects the bridge.
    Q_INVOKABLE void listen();
    // "取消监听".
    Q_INVOKABLE void stopListening();
    // "进入通话": the screen closes at once, the room is joined 0.3 s later.
    Q_INVOKABLE void enterRoom();

signals:
    void formChanged();
    void talkGroupsChanged();
    void linkChanged();
    void toastsChanged();
    // The screen should close (pop).
    void closeRequested();
    // The room was joined from this screen; the shell shows the talk tab.
    void roomEntered();

private:
    void saveConfig();
    void talkgroupChanged();
    void customTGChanged();
    void moduleChanged();
    void setToast(bool& flag, bool value);

    DmrLinkModel& link_;
    SettingsForm form_;
    bool showSavedToast_ = false;
    bool showCopiedToast_ = false;
    bool isJoining_ = false;
};

}  // namespace ptt::dmr

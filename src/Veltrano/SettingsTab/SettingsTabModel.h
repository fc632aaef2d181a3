#pragma once

// The settings tab over the session's view model, its groups and the stored
// appearance choices: the account card, the push-to-talk rows, the data rows, the
// footer, and which sheet or pushed screen is open. The tab keeps no value
// of its own; what it shows follows the view model's, the groups' and the
// appearance object's notifications. A logout closes whatever the tab had opened.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "Veltrano/Screens/TalkTabScreens.h"

namespace ptt {
class GroupsModel;
class PTTViewModel;
}
namespace ptt::screens {
class AppSettings;
}

namespace ptt::settingstab {

class BlockedListModel;
class EditIdForm;
class PasswordForm;
class ProfileModel;

// The screens the tab opens that other features build: the three
// administration screens (pushed), the appearance pickers and the
// conference theme picker (sheets). An empty slot opens a placeholder.
class SettingsTabScreens : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void setAdminScreens(screens::ScreenSlot users, screens::ScreenSlot registrations, screens::ScreenSlot nodes);
    void setPickers(screens::ScreenSlot effect, screens::ScreenSlot spectrumStyle, screens::ScreenSlot voiceStyle);
    void setConferenceTheme(screens::ScreenSlot theme);

    // By name: "adminUsers", "adminRegistrations", "adminNodes", "effect",
    // "spectrumStyle", "voiceStyle", "conferenceTheme".
    Q_INVOKABLE bool has(const QString& name) const;
    Q_INVOKABLE QUrl source(const QString& name) const;
    Q_INVOKABLE QVariantMap properties(const QString& name) const;

signals:
    void changed();

private:
    const screens::ScreenSlot* slot(const QString& name) const;
    screens::ScreenSlot users_, registrations_, nodes_, effect_, spectrum_, voiceStyle_, theme_;
};

class SettingsTabModel : public QObject {
    Q_OBJECT
    // The account card.
    Q_PROPERTY(QString username READ username NOTIFY accountChanged)
    Q_PROPERTY(QString callSign READ callSign NOTIFY accountChanged)
    Q_PROPERTY(QString dmrLine READ dmrLine NOTIFY accountChanged)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY accountChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY connectionChanged)
    // Section "PTT 设置": {glyph, color, subtitle, on, enabled} and
    // {glyph, color, subtitle, on}; the four appearance rows as
    // {name, title, glyph, color, subtitle}.
    Q_PROPERTY(QVariantMap codecRow READ codecRow NOTIFY codecChanged)
    Q_PROPERTY(QVariantMap captionsRow READ captionsRow NOTIFY captionsChanged)
    Q_PROPERTY(QVariantList appearanceRows READ appearanceRows NOTIFY appearanceChanged)
    // Section "数据管理".
    Q_PROPERTY(QString historyCountText READ historyCountText NOTIFY historyChanged)
    Q_PROPERTY(QString cacheSizeText READ cacheSizeText NOTIFY historyChanged)
    Q_PROPERTY(QString blockedSummary READ blockedSummary NOTIFY blockedChanged)
    Q_PROPERTY(QString footerVersion READ footerVersion CONSTANT)
    Q_PROPERTY(QString legalNotice READ legalNotice CONSTANT)
    // The sheet open over the tab ("" for none) and the screen pushed over it.
    Q_PROPERTY(QString openSheet READ openSheet WRITE setOpenSheet NOTIFY openSheetChanged)
    Q_PROPERTY(QString pushedScreen READ pushedScreen WRITE setPushedScreen NOTIFY pushedScreenChanged)
    Q_PROPERTY(ptt::settingstab::ProfileModel* profile READ profile CONSTANT)
    Q_PROPERTY(ptt::settingstab::BlockedListModel* blocked READ blocked CONSTANT)
    Q_PROPERTY(ptt::settingstab::SettingsTabScreens* screens READ screens CONSTANT)

public:
    SettingsTabModel(PTTViewModel& viewModel, GroupsModel& groups, screens::AppSettings& appearance,
                     QObject* parent = nullptr);
    ~SettingsTabModel() override;

    QString username() const;
    QString callSign() const;
    QString dmrLine() const;
    bool isAdmin() const;
    bool isConnected() const;
    QVariantMap codecRow() const;
    QVariantMap captionsRow() const;
    QVariantList appearanceRows() const;
    QString historyCountText() const;
    // Read from the stores' files each time it is asked for.
    QString cacheSizeText() const;
    QString blockedSummary() const;
    QString footerVersion() const;
    QString legalNotice() const;
    QString openSheet() const { return openSheet_; }
    void setOpenSheet(const QString& name);
    QString pushedScreen() const { return pushedScreen_; }
    void setPushedScreen(const QString& name);
    ProfileModel* profile() const { return profile_; }
    BlockedListModel* blocked() const { return blocked_; }
    SettingsTabScreens* screens() const { return screens_; }

    // The codec switch flipped to `opus`: applied only outside a conference
    // group and while not transmitting, otherwise dropped.
    Q_INVOKABLE void setCodecOn(bool opus);
    Q_INVOKABLE void setCaptionsOn(bool on);
    // "清除": every group's calls and texts, both stores written as empty.
    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void logout();
    // The connection chip, enabled only while disconnected: connects again.
    Q_INVOKABLE void reconnect();
    // The data rows read again (the page shows itself, or a store changed).
    Q_INVOKABLE void refreshData();
    Q_INVOKABLE QString glyph(const QString& symbolName) const;

    // The forms a sheet makes each time it opens, owned by `owner`.
    Q_INVOKABLE ptt::settingstab::EditIdForm* newIdForm(bool mdc, QObject* owner);
    Q_INVOKABLE ptt::settingstab::PasswordForm* newPasswordForm(QObject* owner);

    static QUrl moduleUrl(const QString& file) {
        return QUrl(QStringLiteral("qrc:/qt/qml/Veltrano/SettingsTab/") + file);
    }
    static QUrl tabUrl() { return moduleUrl(QStringLiteral("SettingsTab.qml")); }
    // The report form as a sheet: required properties `callsign` and
    // `blocks` (this tab's blocked list).
    static QUrl reportSheetUrl() { return moduleUrl(QStringLiteral("ReportUserSheet.qml")); }

signals:
    void accountChanged();
    void connectionChanged();
    void codecChanged();
    void captionsChanged();
    void appearanceChanged();
    void historyChanged();
    void blockedChanged();
    void openSheetChanged();
    void pushedScreenChanged();

private:
    void loginStateChanged();
    // The current group's conference flag: the codec switch rests there.
    bool inConferenceGroup() const;

    PTTViewModel& vm_;
    GroupsModel& groups_;
    screens::AppSettings& appearance_;
    ProfileModel* profile_;
    BlockedListModel* blocked_;
    SettingsTabScreens* screens_;
    QString openSheet_;
    QString pushedScreen_;
};

void registerSettingsTabQmlTypes();

}  // namespace ptt::settingstab

#pragma once

// The classic voice screen's own state and its decisions over the view model
// (the talk session), the groups and the history: the typed message, the long-press menus, the report sheet, the two
// volume popovers with the polling they start and stop, the enlarged talk
// button, the multi-select toolbar, the history list and the error line.
// QML binds to it and to the view model's properties; every rule is here.

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>

#include <optional>

#include "Veltrano/Screens/TalkTabScreens.h"
#include "Veltrano/Voice/VoiceControls.h"
#include "Veltrano/Voice/VoiceHistoryModel.h"
#include "Veltrano/Voice/VolumePopovers.h"

namespace ptt {
class GroupsModel;
class HistoryModel;
class PTTViewModel;
class VolumeModel;
}

namespace ptt::voice {

class VoiceScreenActions;

class VoiceTabState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString messageText READ messageText WRITE setMessageText NOTIFY messageTextChanged)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY messageTextChanged)
    Q_PROPERTY(bool showSpeakerSlider READ showSpeakerSlider WRITE setShowSpeakerSlider NOTIFY popoversChanged)
    Q_PROPERTY(bool showMicSlider READ showMicSlider WRITE setShowMicSlider NOTIFY popoversChanged)
    Q_PROPERTY(bool isPTTExpanded READ isPTTExpanded NOTIFY isPTTExpandedChanged)
    Q_PROPERTY(ptt::voice::VoiceHistoryModel* history READ history CONSTANT)

    // The long-press menus: one for a call, one for a text, independent.
    Q_PROPERTY(bool recordMenuOpen READ recordMenuOpen NOTIFY menusChanged)
    Q_PROPERTY(bool textMenuOpen READ textMenuOpen NOTIFY menusChanged)
    Q_PROPERTY(QPointF contextMenuPosition READ contextMenuPosition NOTIFY menusChanged)
    // The pressed bubble and the list's visible part when the menu opened
    // (the menu layer's coordinates), which place the menu.
    Q_PROPERTY(QRectF contextMenuBubble READ contextMenuBubble NOTIFY menusChanged)
    Q_PROPERTY(QRectF contextMenuViewport READ contextMenuViewport NOTIFY menusChanged)
    Q_PROPERTY(bool recordMenuIsSelf READ recordMenuIsSelf NOTIFY menusChanged)
    Q_PROPERTY(bool textMenuIsSelf READ textMenuIsSelf NOTIFY menusChanged)
    Q_PROPERTY(bool recordMenuIsBlocked READ recordMenuIsBlocked NOTIFY menusChanged)
    Q_PROPERTY(bool textMenuIsBlocked READ textMenuIsBlocked NOTIFY menusChanged)
    Q_PROPERTY(bool anyMenuOpen READ anyMenuOpen NOTIFY menusChanged)

    Q_PROPERTY(bool reportSheetShown READ reportSheetShown NOTIFY reportCallsignChanged)
    // The station reported: as it came (handed to the report form, which
    // blocks it) and as the stand-in shows it (shownPeerName).
    Q_PROPERTY(QString reportCallsign READ reportCallsignText NOTIFY reportCallsignChanged)
    Q_PROPERTY(QString shownReportCallsign READ shownReportCallsign NOTIFY reportCallsignChanged)
    // The report form, from the feature that builds it (created with its
    // properties and `callsign`); without one a stand-in names the station.
    Q_PROPERTY(QUrl reportSheetSource READ reportSheetSource CONSTANT)
    Q_PROPERTY(QVariantMap reportSheetProperties READ reportSheetProperties CONSTANT)

    // The whole text of a text row whose bubble shows only part of it.
    Q_PROPERTY(bool fullTextShown READ fullTextShown NOTIFY fullTextChanged)
    Q_PROPERTY(QString fullTextStation READ fullTextStation NOTIFY fullTextChanged)
    Q_PROPERTY(QString fullTextTime READ fullTextTime NOTIFY fullTextChanged)
    Q_PROPERTY(QString fullTextContent READ fullTextContent NOTIFY fullTextChanged)

    // The multi-select toolbar.
    Q_PROPERTY(QString selectionCountText READ selectionCountText NOTIFY selectionChanged)
    Q_PROPERTY(bool deleteSelectedEnabled READ deleteSelectedEnabled NOTIFY selectionChanged)

    // What the talk area reads of the voice service, as the view model
    // publishes it (receiveDetailsChanged).
    Q_PROPERTY(bool receiveIsOpus READ receiveIsOpus NOTIFY receiveChanged)
    Q_PROPERTY(QString speakerDmrID READ speakerDmrID NOTIFY receiveChanged)
    Q_PROPERTY(bool isConferenceMode READ isConferenceMode NOTIFY conferenceModeChanged)
    Q_PROPERTY(bool captionVisible READ captionVisible NOTIFY captionChanged)
    // The captions button lights only when captions can appear at all.
    Q_PROPERTY(bool captionsOn READ captionsOn NOTIFY captionChanged)

    // The error line under the status line; empty when nothing is shown.
    Q_PROPERTY(QString errorLine READ errorLine NOTIFY errorLineChanged)
    // The view model's notice (the keyring did not keep the remembered
    // login), shown by the shared notice above the history.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    VoiceTabState(PTTViewModel& viewModel, GroupsModel& groups, HistoryModel& history, VolumeModel& volume,
                  VoiceScreenActions& actions, QObject* parent = nullptr);

    const QString& messageText() const { return messageText_; }
    void setMessageText(const QString& text);
    // The send button's rule: the text as typed, untrimmed, is not empty.
    bool sendEnabled() const { return !messageText_.isEmpty(); }

    bool showSpeakerSlider() const { return popovers_.speaker(); }
    bool showMicSlider() const { return popovers_.mic(); }
    void setShowSpeakerSlider(bool shown);
    void setShowMicSlider(bool shown);
    bool isPTTExpanded() const { return isPTTExpanded_; }
    VoiceHistoryModel* history() { return &history_; }

    bool recordMenuOpen() const { return menuRecord_.has_value(); }
    bool textMenuOpen() const { return menuText_.has_value(); }
    bool anyMenuOpen() const { return recordMenuOpen() || textMenuOpen(); }
    QPointF contextMenuPosition() const { return longPressPoint(menuBubble_); }
    QRectF contextMenuBubble() const { return menuBubble_; }
    QRectF contextMenuViewport() const { return menuViewport_; }
    bool recordMenuIsSelf() const;
    bool textMenuIsSelf() const;
    bool recordMenuIsBlocked() const;
    bool textMenuIsBlocked() const;
    // The item of an open menu, as it was when the menu opened.
    struct MenuTarget {
        QString id;
        QString station;  // the call sign of a call, the sender of a text
        bool isSelf = false;
    };
    const std::optional<MenuTarget>& menuRecord() const { return menuRecord_; }
    const std::optional<MenuTarget>& menuText() const { return menuText_; }

    bool reportSheetShown() const { return reportCallsign_.has_value(); }
    QString reportCallsignText() const { return reportCallsign_.value_or(QString()); }
    QString shownReportCallsign() const;
    // Set before the screen is created.
    void setReportSheet(screens::ScreenSlot sheet) { reportSheet_ = std::move(sheet); }
    QUrl reportSheetSource() const { return reportSheet_.source; }
    QVariantMap reportSheetProperties() const { return reportSheet_.properties; }

    bool fullTextShown() const { return fullText_.has_value(); }
    QString fullTextStation() const { return fullText_ ? fullText_->station : QString(); }
    QString fullTextTime() const { return fullText_ ? fullText_->timeText : QString(); }
    QString fullTextContent() const { return fullText_ ? fullText_->content : QString(); }

    QString selectionCountText() const;
    bool deleteSelectedEnabled() const;

    bool receiveIsOpus() const { return receiveIsOpus_; }
    const QString& speakerDmrID() const { return speakerDmrID_; }
    bool isConferenceMode() const;
    bool captionVisible() const;
    bool captionsOn() const;
    QString errorLine() const;
    QString currentError() const;
    QString notice() const;

    // ---- the talk area and the message input
    Q_INVOKABLE void sendMessage();
    Q_INVOKABLE void toggleSpeakerSlider();
    Q_INVOKABLE void toggleMicSlider();
    // The layer behind open popovers was tapped.
    Q_INVOKABLE void dismissPopovers();
    // The screen goes (another tab, a full-screen room): what it had open
    // closes, so nothing comes back open with it.
    Q_INVOKABLE void screenClosed();
    Q_INVOKABLE void toggleExpanded();
    Q_INVOKABLE void switchCodec();
    Q_INVOKABLE void toggleCaptions();
    Q_INVOKABLE void setSpeakerVolume(double value);
    Q_INVOKABLE void setMicVolume(double value);
    Q_INVOKABLE void dismissError();
    // The notice's close control: gone for the rest of the run.
    Q_INVOKABLE void dismissNotice();

    // ---- the history list
    // `rowCut`: the row's layout left part of its text out (elided).
    Q_INVOKABLE void tapEntry(const QString& entryId, bool rowCut = false);
    Q_INVOKABLE void closeFullText();
    Q_INVOKABLE void toggleSelection(const QString& entryId);
    // A long press (or a right click) on the bubble at `bubble`, in a list
    // whose visible part is `viewport` (both in the menu layer's coordinates).
    Q_INVOKABLE void longPressBubble(const QString& entryId, QRectF bubble, QRectF viewport);
    // A long press that reported `point`, with no bubble or list known: the
    // menu stands over the point as far as the menu layer lets it.
    Q_INVOKABLE void longPressEntry(const QString& entryId, QPointF point);

    // ---- the multi-select toolbar
    Q_INVOKABLE void cancelMultiSelect();
    Q_INVOKABLE void deleteSelected();

    // ---- the long-press menus; `onRecord` picks the call's menu or the text's
    Q_INVOKABLE void closeMenu(bool onRecord);
    // Escape, or a press anywhere outside the menus (which then goes on to
    // what it landed on: a press on the talk button still talks).
    Q_INVOKABLE void closeMenus();
    // Whether a press on an open menu's item chooses it (menuTakesPress on
    // the app's clock); refused, the press goes on to what lies under it.
    Q_INVOKABLE bool menuTakesPress() const;
    Q_INVOKABLE void menuMultiSelect(bool onRecord);
    Q_INVOKABLE void menuDelete(bool onRecord);
    Q_INVOKABLE void menuReport(bool onRecord);
    Q_INVOKABLE void menuBlock(bool onRecord);
    // The report sheet was dismissed.
    Q_INVOKABLE void dismissReport();

signals:
    void messageTextChanged();
    void popoversChanged();
    void isPTTExpandedChanged();
    void menusChanged();
    void reportCallsignChanged();
    void selectionChanged();
    void fullTextChanged();
    void receiveChanged();
    void conferenceModeChanged();
    void captionChanged();
    void errorLineChanged();
    void noticeChanged();

private:
    void refreshHistory();
    int64_t monotonicMs() const;
    void refreshReceive();
    std::optional<MenuTarget>& menu(bool onRecord) { return onRecord ? menuRecord_ : menuText_; }
    const std::optional<MenuTarget>& menu(bool onRecord) const { return onRecord ? menuRecord_ : menuText_; }
    bool menuIsBlocked(bool onRecord) const;

    // The talk session: speaker, codecs, captions switch, errors.
    PTTViewModel& vm_;
    // The current group: the conference rule and the codec switch.
    GroupsModel& groups_;
    // Where the rows and their operations live.
    HistoryModel& records_;
    // The sliders write here.
    VolumeModel& volume_;
    VoiceScreenActions& actions_;
    VolumePopovers popovers_;
    VoiceHistoryModel history_;

    QString messageText_;
    bool isPTTExpanded_ = false;
    std::optional<MenuTarget> menuRecord_;
    std::optional<MenuTarget> menuText_;
    QRectF menuBubble_;
    QRectF menuViewport_;
    int64_t menuOpenedAtMs_ = 0;
    std::optional<QString> reportCallsign_;
    std::optional<VoiceHistoryModel::FullText> fullText_;
    screens::ScreenSlot reportSheet_;
    bool receiveIsOpus_ = false;
    QString speakerDmrID_;
    // An error the user closed stays closed until the view model reports
    // another one (or the same one again after clearing it).
    std::optional<QString> dismissedError_;
};

}  // namespace ptt::voice

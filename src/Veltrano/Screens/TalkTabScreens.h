#pragma once

// The talk tab's screens come from a feature above the shell (the voice
// screens), and so does the groups tab's. The app names each screen's QML
// and the models it is created with; the shell only places them, so it
// never names those features.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace ptt::screens {

// A screen the shell creates without knowing it: its QML and the values of
// its required properties.
struct ScreenSlot {
    QUrl source;
    QVariantMap properties;
};

class TalkTabScreens : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasRadio READ hasRadio NOTIFY changed)
    Q_PROPERTY(QUrl radioSource READ radioSource NOTIFY changed)
    Q_PROPERTY(QVariantMap radioProperties READ radioProperties NOTIFY changed)
    Q_PROPERTY(bool hasClassic READ hasClassic NOTIFY changed)
    Q_PROPERTY(QUrl classicSource READ classicSource NOTIFY changed)
    Q_PROPERTY(QVariantMap classicProperties READ classicProperties NOTIFY changed)
    Q_PROPERTY(bool hasGroups READ hasGroups NOTIFY changed)
    Q_PROPERTY(QUrl groupsSource READ groupsSource NOTIFY changed)
    Q_PROPERTY(QVariantMap groupsProperties READ groupsProperties NOTIFY changed)
    // The map tab, from the map feature (also above the shell's seam).
    Q_PROPERTY(bool hasMap READ hasMap NOTIFY changed)
    Q_PROPERTY(QUrl mapSource READ mapSource NOTIFY changed)
    Q_PROPERTY(QVariantMap mapProperties READ mapProperties NOTIFY changed)
    // The settings tab.
    Q_PROPERTY(bool hasSettings READ hasSettings NOTIFY changed)
    Q_PROPERTY(QUrl settingsSource READ settingsSource NOTIFY changed)
    Q_PROPERTY(QVariantMap settingsProperties READ settingsProperties NOTIFY changed)
    // The DMR room (over the talk tab's DMR mode) and the DMR bridge's entry
    // card (among the groups; it emits `enterRoom` when the room should show).
    Q_PROPERTY(bool hasDmrRoom READ hasDmrRoom NOTIFY changed)
    Q_PROPERTY(QUrl dmrRoomSource READ dmrRoomSource NOTIFY changed)
    Q_PROPERTY(QVariantMap dmrRoomProperties READ dmrRoomProperties NOTIFY changed)
    Q_PROPERTY(bool hasDmrEntry READ hasDmrEntry NOTIFY changed)
    Q_PROPERTY(QUrl dmrEntrySource READ dmrEntrySource NOTIFY changed)
    Q_PROPERTY(QVariantMap dmrEntryProperties READ dmrEntryProperties NOTIFY changed)
    // The conference room (over the talk tab's conference mode; it emits
    // `exitRequested`) and the conference theme page (it emits `done`).
    Q_PROPERTY(bool hasConference READ hasConference NOTIFY changed)
    Q_PROPERTY(QUrl conferenceSource READ conferenceSource NOTIFY changed)
    Q_PROPERTY(QVariantMap conferenceProperties READ conferenceProperties NOTIFY changed)
    Q_PROPERTY(QUrl conferenceThemeSource READ conferenceThemeSource NOTIFY changed)
    Q_PROPERTY(QVariantMap conferenceThemeProperties READ conferenceThemeProperties NOTIFY changed)
    // The full screen of the voice style "yaesu" (the radio panel).
    Q_PROPERTY(bool hasRadioPanel READ hasRadioPanel NOTIFY changed)
    Q_PROPERTY(QUrl radioPanelSource READ radioPanelSource NOTIFY changed)
    Q_PROPERTY(QVariantMap radioPanelProperties READ radioPanelProperties NOTIFY changed)
    // The administrators' screens, each {"source", "properties"}, in the
    // order nodes, users, registrations; each emits `exitRequested`.
    Q_PROPERTY(QVariantList adminScreens READ adminScreens NOTIFY changed)
    // The multi-speaker room (over the talk tab's multi-speaker mode); it
    // emits `exitRequested` when the operator leaves it.
    Q_PROPERTY(bool hasMultiSpeakerRoom READ hasMultiSpeakerRoom NOTIFY changed)
    Q_PROPERTY(QUrl multiSpeakerRoomSource READ multiSpeakerRoomSource NOTIFY changed)
    Q_PROPERTY(QVariantMap multiSpeakerRoomProperties READ multiSpeakerRoomProperties NOTIFY changed)

public:
    using QObject::QObject;

    // The radio-style screen and the rule that picks it for a stored style.
    void setRadio(ScreenSlot screen, std::function<bool(const QString&)> showsFor);
    // The classic screen (which itself shows nothing for other styles).
    void setClassic(ScreenSlot screen);
    // The radio panel; it signals exitRequested() to leave.
    void setRadioPanel(ScreenSlot screen);

    // The groups tab's screen; it may raise enterConferenceMode() to bring
    // the talk tab forward.
    void setGroups(ScreenSlot screen);
    void setMap(ScreenSlot screen);
    void setSettings(ScreenSlot screen);

    bool hasRadio() const { return !radio_.source.isEmpty(); }
    QUrl radioSource() const { return radio_.source; }
    QVariantMap radioProperties() const { return radio_.properties; }
    bool hasClassic() const { return !classic_.source.isEmpty(); }
    QUrl classicSource() const { return classic_.source; }
    QVariantMap classicProperties() const { return classic_.properties; }
    bool hasGroups() const { return !groups_.source.isEmpty(); }
    QUrl groupsSource() const { return groups_.source; }
    QVariantMap groupsProperties() const { return groups_.properties; }
    bool hasMap() const { return !map_.source.isEmpty(); }
    QUrl mapSource() const { return map_.source; }
    QVariantMap mapProperties() const { return map_.properties; }
    bool hasSettings() const { return !settings_.source.isEmpty(); }
    QUrl settingsSource() const { return settings_.source; }
    QVariantMap settingsProperties() const { return settings_.properties; }
    bool hasRadioPanel() const { return !radioPanel_.source.isEmpty(); }
    QUrl radioPanelSource() const { return radioPanel_.source; }
    QVariantMap radioPanelProperties() const { return radioPanel_.properties; }

    // The room emits `exitRequested` when the operator leaves it.
    void setDmrScreens(ScreenSlot room, ScreenSlot entry);
    bool hasDmrRoom() const { return !dmrRoom_.source.isEmpty(); }
    QUrl dmrRoomSource() const { return dmrRoom_.source; }
    QVariantMap dmrRoomProperties() const { return dmrRoom_.properties; }
    bool hasDmrEntry() const { return !dmrEntry_.source.isEmpty(); }
    QUrl dmrEntrySource() const { return dmrEntry_.source; }
    QVariantMap dmrEntryProperties() const { return dmrEntry_.properties; }

    void setConference(ScreenSlot room, ScreenSlot themePage);
    bool hasConference() const { return !conference_.source.isEmpty(); }
    QUrl conferenceSource() const { return conference_.source; }
    QVariantMap conferenceProperties() const { return conference_.properties; }
    QUrl conferenceThemeSource() const { return conferenceTheme_.source; }
    QVariantMap conferenceThemeProperties() const { return conferenceTheme_.properties; }
    void setAdminScreens(ScreenSlot nodes, ScreenSlot users, ScreenSlot registrations);
    QVariantList adminScreens() const;
    void setMultiSpeakerRoom(ScreenSlot room);
    bool hasMultiSpeakerRoom() const { return !multiSpeakerRoom_.source.isEmpty(); }
    QUrl multiSpeakerRoomSource() const { return multiSpeakerRoom_.source; }
    QVariantMap multiSpeakerRoomProperties() const { return multiSpeakerRoom_.properties; }

    // Whether the talk tab shows the radio screen for the stored style; never
    // without one.
    Q_INVOKABLE bool showsRadio(const QString& voiceUIStyle) const;

signals:
    void changed();

private:
    ScreenSlot radio_;
    std::function<bool(const QString&)> radioFor_;
    ScreenSlot classic_;
    ScreenSlot groups_;
    ScreenSlot map_;
    ScreenSlot settings_;
    ScreenSlot dmrRoom_;
    ScreenSlot dmrEntry_;
    ScreenSlot radioPanel_;
    ScreenSlot conference_;
    ScreenSlot conferenceTheme_;
    QList<ScreenSlot> admin_;
    ScreenSlot multiSpeakerRoom_;
};

}  // namespace ptt::screens

#pragma once

#include <QUrl>
#include <QVariantMap>

#include <memory>

class QQmlEngine;

namespace ptt {
class GroupsModel;
class HistoryModel;
class PTTViewModel;
class VolumeModel;
}

namespace ptt::screens {
class AppSettings;
class TalkTabScreens;
}  // namespace ptt::screens

namespace ptt::voice {

class RadioVoiceHost;
class VoiceScreenActions;
class VoiceTabState;

// Registers the voice screens' C++ types in "Veltrano.Voice" (PTTEffect,
// TalkButtonController, RadioRing, FrameClock, RadioVoiceController, the
// models' types and the `VoiceUi` formulas singleton), the volume model in
// "Veltrano.Volume", the history model in "Veltrano.History" and the groups
// model in "Veltrano.Groups", beside the screens' own. The QML is the module's, under qrc:/qt/qml/Veltrano/Voice/.
void registerVoiceQmlTypes();

inline QUrl voiceModuleUrl(const char* file) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Veltrano/Voice/") + QString::fromLatin1(file));
}

// The radio-style screen's QML and its required properties: the view model
// (the talk session, or a stand-in with its property names), the groups, the
// history, the volumes, the settings and the host.
QUrl radioScreenUrl();
QVariantMap radioScreenProperties(QObject* viewModel, GroupsModel& groups, HistoryModel& history, VolumeModel& volume,
                                  screens::AppSettings& settings, RadioVoiceHost& host);

// The voice screens' models over a view model and its feature objects (the
// groups, the history, the volumes): the classic screen's state and the talk
// and polling requests.
class VoiceScreens {
public:
    // `actions`: the view model's by default; tests pass a recorder.
    VoiceScreens(PTTViewModel& viewModel, VoiceScreenActions* actions = nullptr);
    ~VoiceScreens();
    // The types and the modules' import path.
    void install(QQmlEngine& engine);

    VoiceTabState& tab() { return *tab_; }
    VoiceScreenActions& actions() { return *actions_; }

    static QUrl tabViewUrl() { return voiceModuleUrl("VoiceTabView.qml"); }
    // VoiceTabView.qml's required properties.
    QVariantMap tabViewProperties(screens::AppSettings& settings) const;

    // Puts the classic screen, and the radio screen when a host is given, on
    // the shell's talk tab.
    void putOnTalkTab(screens::TalkTabScreens& talkTab, screens::AppSettings& settings, RadioVoiceHost* radio) const;

private:
    PTTViewModel& viewModel_;
    std::unique_ptr<VoiceScreenActions> ownActions_;
    VoiceScreenActions* actions_;
    std::unique_ptr<VoiceTabState> tab_;
};

}  // namespace ptt::voice

#pragma once

// The radio panel on a QML engine: its C++ types join the QML module
// "Veltrano.RadioPanel", and the shell's talk tab gets the panel's slot
// (RadioPanelSlot.qml with the app's RadioPanelSource), which builds a new
// panel each time the shell shows it.

#include <QUrl>
#include <QVariantMap>

class QQmlEngine;

namespace ptt::screens {
class TalkTabScreens;
}

namespace ptt::radiopanel {

class RadioPanelSource;

void registerRadioPanelQmlTypes();
// Registers the types and lets the engine find the module.
void installRadioPanel(QQmlEngine& engine);

inline QUrl radioPanelModuleUrl(const char* file) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Veltrano/RadioPanel/") + QString::fromLatin1(file));
}
// The screen itself; its required property is "panel" (a RadioPanelModel).
inline QUrl radioPanelScreenUrl() { return radioPanelModuleUrl("RadioPanelScreen.qml"); }

// Puts the panel on the shell's talk tab as the full screen of its style.
void putRadioPanelOnTalkTab(screens::TalkTabScreens& talkTab, RadioPanelSource& source);

}  // namespace ptt::radiopanel

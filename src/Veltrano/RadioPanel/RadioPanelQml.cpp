/*
 * Makes the radio panel's C++ types known to QML and hands the shell's talk tab what it needs to
 * build the panel. Type registration is done once for the process, while the module import path is
 * added to each engine given to installRadioPanel.
 */
#include "Veltrano/RadioPanel/RadioPanelQml.h"

#include <QQmlEngine>

#include "Veltrano/RadioPanel/RadioPanelModel.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/TalkTabScreens.h"

namespace ptt::radiopanel {

void registerRadioPanelQmlTypes() {
    // A function-local static runs the lambda on the first call only, so installing the panel on a
    // second engine registers nothing twice.
    static const bool once = [] {
        screens::registerScreenTypes();
        const char* uri = "Veltrano.RadioPanel";
        const QString own = QStringLiteral("the panel's own");
        qmlRegisterType<RadioPanelModel>(uri, 1, 0, "RadioPanelModel");
        qmlRegisterType<FrequencyKeypadModel>(uri, 1, 0, "FrequencyKeypadModel");
        qmlRegisterUncreatableType<RadioPanelTheme>(uri, 1, 0, "RadioPanelTheme", own);
        qmlRegisterUncreatableType<RadioPanelSource>(uri, 1, 0, "RadioPanelSource", QStringLiteral("made by the app"));
        qmlRegisterUncreatableType<YaesuViewModel>(uri, 1, 0, "YaesuViewModel", own);
        return true;
    }();
    (void)once;
}

void installRadioPanel(QQmlEngine& engine) {
    registerRadioPanelQmlTypes();
    screens::addModuleImportPath(engine);
}

void putRadioPanelOnTalkTab(screens::TalkTabScreens& talkTab, RadioPanelSource& source) {
    // Only the pointer to source travels in the property map, so source must outlive its use by
    // the tab.
    talkTab.setRadioPanel({radioPanelModuleUrl("RadioPanelSlot.qml"),
                           {{QStringLiteral("source"), QVariant::fromValue(static_cast<QObject*>(&source))}}});
}

}  // namespace ptt::radiopanel

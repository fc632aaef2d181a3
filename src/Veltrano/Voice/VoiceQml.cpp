/*
 * Connects the voice screens' C++ side to QML: it registers the types that QML may name, builds
 * the property maps the two talk screens are created with, and owns the models behind the classic
 * screen. A VoiceScreens settles on one actions object, builds the tab state over it and hands
 * both to QML as properties. install() belongs before an engine loads the screens, because it
 * supplies the types and the import path. The property maps carry plain pointers, so the view
 * model, the settings and the VoiceScreens itself must outlive the screens made from them.
 */
#include "Veltrano/Voice/VoiceQml.h"

#include <QQmlEngine>

#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/TalkTabScreens.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Voice/FrameClock.h"
#include "Veltrano/Voice/PTTEffectItem.h"
#include "Veltrano/Voice/RadioRingItem.h"
#include "Veltrano/Voice/RadioVoiceController.h"
#include "Veltrano/Voice/TalkButton.h"
#include "Veltrano/Voice/VoiceHistoryModel.h"
#include "Veltrano/Voice/VoiceScreenActions.h"
#include "Veltrano/Voice/VoiceTabState.h"
#include "Veltrano/Voice/VoiceUi.h"
#include "Veltrano/Groups/GroupsModel.h"
#include "Veltrano/History/HistoryModel.h"
#include "Veltrano/Volume/VolumeModel.h"

namespace ptt::voice {

void registerVoiceQmlTypes() {
    // The initializer of a function-local static runs once per process, even with several threads
    // calling. Later calls, such as install() for a second engine, register nothing again; QML
    // registrations are global, so that engine sees the types too.
    static const bool once = [] {
        screens::registerScreenTypes();
        const char* uri = "Veltrano.Voice";
        const QString byScreen = QStringLiteral("made by the voice screen");
        qmlRegisterType<PTTEffectItem>(uri, 1, 0, "PTTEffect");
        qmlRegisterType<TalkButton>(uri, 1, 0, "TalkButtonController");
        qmlRegisterType<RadioRingItem>(uri, 1, 0, "RadioRing");
        qmlRegisterType<FrameClockObject>(uri, 1, 0, "FrameClock");
        qmlRegisterType<RadioVoiceController>(uri, 1, 0, "RadioVoiceController");
        // Uncreatable types can be named in QML, for instance as a property's type, but an attempt
        // to create one there fails with the given text.
        qmlRegisterUncreatableType<VoiceHistoryModel>(uri, 1, 0, "VoiceHistoryModel", byScreen);
        qmlRegisterUncreatableType<VoiceTabState>(uri, 1, 0, "VoiceTabState", byScreen);
        qmlRegisterUncreatableType<RadioVoiceHost>(uri, 1, 0, "RadioVoiceHost", QStringLiteral("made by the app"));
        qmlRegisterUncreatableType<VolumeModel>("Veltrano.Volume", 1, 0, "VolumeModel",
                                                QStringLiteral("made by the view model"));
        qmlRegisterUncreatableType<HistoryModel>("Veltrano.History", 1, 0, "HistoryModel",
                                                 QStringLiteral("made by the view model"));
        qmlRegisterUncreatableType<GroupsModel>("Veltrano.Groups", 1, 0, "GroupsModel",
                                                QStringLiteral("made by the view model"));
        // The engine calls this factory when the singleton is first used, once per engine, and
        // takes ownership of the returned object.
        qmlRegisterSingletonType<VoiceUi>(uri, 1, 0, "VoiceUi",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* { return new VoiceUi; });
        return true;
    }();
    (void)once;
}

QUrl radioScreenUrl() {
    return voiceModuleUrl("RadioVoiceScreen.qml");
}

QVariantMap radioScreenProperties(QObject* viewModel, GroupsModel& groups, HistoryModel& history, VolumeModel& volume,
                                  screens::AppSettings& settings, RadioVoiceHost& host) {
    // The keys are QML property names, so a rename here has to be made in RadioVoiceScreen.qml as
    // well.
    return {{QStringLiteral("vm"), QVariant::fromValue(viewModel)},
            {QStringLiteral("groups"), QVariant::fromValue(&groups)},
            {QStringLiteral("history"), QVariant::fromValue(&history)},
            {QStringLiteral("settings"), QVariant::fromValue(&settings)},
            {QStringLiteral("host"), QVariant::fromValue(&host)},
            {QStringLiteral("volume"), QVariant::fromValue(&volume)}};
}

// An actions object passed in stays the caller's and must outlive this one; only the default is
// held in ownActions_.
VoiceScreens::VoiceScreens(PTTViewModel& viewModel, VoiceScreenActions* actions) : viewModel_(viewModel) {
    if (!actions) {
        ownActions_ = std::make_unique<ViewModelVoiceActions>(viewModel);
        actions = ownActions_.get();
    }
    actions_ = actions;
    // Built last because it keeps a reference to *actions_. The member order in the class also
    // destroys tab_ before ownActions_.
    tab_ = std::make_unique<VoiceTabState>(viewModel, *viewModel.groupsModel(), *viewModel.history(),
                                           *viewModel.volume(), *actions_);
}

// Defined here because the header only forward-declares the types that the unique_ptr members
// delete.
VoiceScreens::~VoiceScreens() = default;

void VoiceScreens::install(QQmlEngine& engine) {
    registerVoiceQmlTypes();
    screens::addModuleImportPath(engine);
}

// VoiceScreenActions is not a QObject, so the cast goes across to the QObject side of the concrete
// class. For an actions object without one it yields null, and voiceActions reaches QML as null.
QVariantMap VoiceScreens::tabViewProperties(screens::AppSettings& settings) const {
    // The talk button's requests go to whichever actions the screen was given.
    auto* actions = dynamic_cast<QObject*>(actions_);
    return {{QStringLiteral("vm"), QVariant::fromValue(static_cast<QObject*>(&viewModel_))},
            {QStringLiteral("settings"), QVariant::fromValue(&settings)},
            {QStringLiteral("voiceTab"), QVariant::fromValue(tab_.get())},
            {QStringLiteral("voiceActions"), QVariant::fromValue(actions)},
            {QStringLiteral("volume"), QVariant::fromValue(viewModel_.volume())},
            {QStringLiteral("history"), QVariant::fromValue(viewModel_.history())}};
}

void VoiceScreens::putOnTalkTab(screens::TalkTabScreens& talkTab, screens::AppSettings& settings,
                                RadioVoiceHost* radio) const {
    talkTab.setClassic({tabViewUrl(), tabViewProperties(settings)});
    // Without a host only the classic screen is set and the radio slot is left untouched.
    if (radio) {
        talkTab.setRadio({radioScreenUrl(), radioScreenProperties(&viewModel_, *viewModel_.groupsModel(),
                                                                  *viewModel_.history(), *viewModel_.volume(),
                                                                  settings, *radio)},
                         &RadioVoiceHost::showsRadio);
    }
}

}  // namespace ptt::voice

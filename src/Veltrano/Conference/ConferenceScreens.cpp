#include "Veltrano/Conference/ConferenceScreens.h"

#include <QQmlEngine>

#include "Veltrano/Conference/ConferenceQml.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/TalkTabScreens.h"
#include "Veltrano/Session/PTTViewModel.h"

namespace ptt::conference {

void registerConferenceScreenQmlTypes() {
    // The palette and symbols the components draw with, then the kit's types.
    screens::registerScreenTypes();
    registerConferenceQmlTypes();
    static bool done = false;
    if (done) return;
    done = true;
    const char* uri = "Veltrano.Conference";
    const QString byApp = QStringLiteral("made by the app");
    qmlRegisterUncreatableType<ConferenceRoomModel>(uri, 1, 0, "ConferenceRoomModel", byApp);
    qmlRegisterUncreatableType<CommentTrackModel>(uri, 1, 0, "CommentTrackModel", byApp);
    qmlRegisterUncreatableType<ConferenceThemeModel>(uri, 1, 0, "ConferenceThemeModel", byApp);
}

ConferenceScreens::ConferenceScreens(PTTViewModel& viewModel, std::shared_ptr<VoiceService> voice,
                                     std::shared_ptr<ConferenceActions> actions, QObject* parent)
    : QObject(parent),
      session_(new ViewModelConferenceSession(viewModel, std::move(voice), this)),
      room_(new ConferenceRoomModel(*session_, std::move(actions), viewModel.appClock(), this)),
      theme_(new ConferenceThemeModel(this)) {}

ConferenceScreens::~ConferenceScreens() {
    // The room model refers to the session: it goes first.
    delete room_;
}

void ConferenceScreens::install(QQmlEngine& engine) {
    registerConferenceScreenQmlTypes();
    screens::addModuleImportPath(engine);
}

void ConferenceScreens::putOnTalkTab(screens::TalkTabScreens& talkTab) const {
    talkTab.setConference({screenUrl(), {{QStringLiteral("model"), QVariant::fromValue(room_)}}},
                          {themePageUrl(), {{QStringLiteral("model"), QVariant::fromValue(theme_)}}});
}

QUrl ConferenceScreens::screenUrl() {
    return componentUrl(QStringLiteral("ConferenceScreen.qml"));
}

QUrl ConferenceScreens::themePageUrl() {
    return componentUrl(QStringLiteral("ConferenceThemePage.qml"));
}

}  // namespace ptt::conference

#pragma once

// The conference screen and the theme page in the app: the session over the
// view model and the voice service, the screen's model, the theme page's
// model, and their place on the shell's seam. registerConferenceScreenQmlTypes()
// adds the screen's types to "Veltrano.Conference" (with the kit's).

#include <QObject>
#include <QUrl>

#include <memory>

#include "Veltrano/Conference/ConferenceActions.h"
#include "Veltrano/Conference/ConferenceRoomModel.h"
#include "Veltrano/Conference/ConferenceThemeModel.h"
#include "Veltrano/Conference/ViewModelConferenceSession.h"

class QQmlEngine;

namespace ptt {
class PTTViewModel;
class VoiceService;
}  // namespace ptt

namespace ptt::screens {
class TalkTabScreens;
}

namespace ptt::conference {

void registerConferenceScreenQmlTypes();

class ConferenceScreens : public QObject {
    Q_OBJECT

public:
    ConferenceScreens(PTTViewModel& viewModel, std::shared_ptr<VoiceService> voice,
                      std::shared_ptr<ConferenceActions> actions, QObject* parent = nullptr);
    ~ConferenceScreens() override;

    // Registers the types and the modules' import path on the engine.
    void install(QQmlEngine& engine);
    // The screen (which emits exitRequested) and the theme page (which
    // emits done) on the shell's seam.
    void putOnTalkTab(screens::TalkTabScreens& talkTab) const;

    ConferenceRoomModel* room() const { return room_; }
    ConferenceThemeModel* theme() const { return theme_; }

    static QUrl screenUrl();
    static QUrl themePageUrl();

private:
    ViewModelConferenceSession* session_;
    ConferenceRoomModel* room_;
    ConferenceThemeModel* theme_;
};

}  // namespace ptt::conference

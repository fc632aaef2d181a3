#include "Veltrano/Screens/TalkTabScreens.h"

#include <utility>

namespace ptt::screens {

void TalkTabScreens::setRadio(ScreenSlot screen, std::function<bool(const QString&)> showsFor) {
    radio_ = std::move(screen);
    radioFor_ = std::move(showsFor);
    emit changed();
}

void TalkTabScreens::setClassic(ScreenSlot screen) {
    classic_ = std::move(screen);
    emit changed();
}

void TalkTabScreens::setGroups(ScreenSlot screen) {
    groups_ = std::move(screen);
    emit changed();
}

void TalkTabScreens::setMap(ScreenSlot screen) {
    map_ = std::move(screen);
    emit changed();
}

void TalkTabScreens::setSettings(ScreenSlot screen) {
    settings_ = std::move(screen);
    emit changed();
}

void TalkTabScreens::setRadioPanel(ScreenSlot screen) {
    radioPanel_ = std::move(screen);
    emit changed();
}

void TalkTabScreens::setDmrScreens(ScreenSlot room, ScreenSlot entry) {
    dmrRoom_ = std::move(room);
    dmrEntry_ = std::move(entry);
    emit changed();
}

void TalkTabScreens::setConference(ScreenSlot room, ScreenSlot themePage) {
    conference_ = std::move(room);
    conferenceTheme_ = std::move(themePage);
    emit changed();
}

void TalkTabScreens::setAdminScreens(ScreenSlot nodes, ScreenSlot users, ScreenSlot registrations) {
    admin_ = {std::move(nodes), std::move(users), std::move(registrations)};
    emit changed();
}

QVariantList TalkTabScreens::adminScreens() const {
    QVariantList screens;
    for (const ScreenSlot& slot : admin_)
        screens.append(QVariantMap{{QStringLiteral("source"), slot.source}, {QStringLiteral("properties"), slot.properties}});
    return screens;
}

void TalkTabScreens::setMultiSpeakerRoom(ScreenSlot room) {
    multiSpeakerRoom_ = std::move(room);
    emit changed();
}

bool TalkTabScreens::showsRadio(const QString& voiceUIStyle) const {
    return hasRadio() && radioFor_ && radioFor_(voiceUIStyle);
}

}  // namespace ptt::screens

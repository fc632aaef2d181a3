#include "Veltrano/Dmr/DmrCardModel.h"

#include "Veltrano/Dmr/DmrRules.h"
#include "Veltrano/DmrLink/DmrLinkModel.h"

namespace ptt::dmr {

DmrCardModel::DmrCardModel(DmrLinkModel& link, QObject* parent) : QObject(parent), link_(link) {
    for (auto signal : {&DmrLinkModel::dmrConnectionStateChanged, &DmrLinkModel::currentGroupChanged,
                        &DmrLinkModel::dmrBridgeConfigChanged}) {
        connect(&link_, signal, this, &DmrCardModel::changed);
    }
}

QVariantMap DmrCardModel::look() const {
    const DMRBridgeConfig& config = link_.dmrBridgeConfig();
    const CardLook c = cardLook(linkReport(link_), link_.isInKZVDMRMode(), config.talkgroup, config.isConfigured());
    return {
        {QStringLiteral("highlighted"), c.highlighted},
        {QStringLiteral("linked"), c.linked},
        {QStringLiteral("statusText"), c.statusText},
        {QStringLiteral("statusDot"), c.statusDot},
        {QStringLiteral("background"), c.background},
        {QStringLiteral("iconColor"), c.iconColor},
        {QStringLiteral("titleColor"), c.titleColor},
        {QStringLiteral("statusColor"), c.statusColor},
        {QStringLiteral("connectIcon"), c.connectIcon},
        {QStringLiteral("connectText"), c.connectText},
        {QStringLiteral("connectForeground"), c.connectForeground},
        {QStringLiteral("connectBackground"), c.connectBackground},
        {QStringLiteral("connectEnabled"), c.connectEnabled},
        {QStringLiteral("connectOpacity"), c.connectOpacity},
        {QStringLiteral("enterForeground"), c.enterForeground},
        {QStringLiteral("enterBackground"), c.enterBackground},
    };
}

void DmrCardModel::connectTapped() {
    const DMRBridgeConfig& config = link_.dmrBridgeConfig();
    const CardLook c = cardLook(linkReport(link_), link_.isInKZVDMRMode(), config.talkgroup, config.isConfigured());
    // A disabled button takes no taps, whatever reaches it.
    if (!c.connectEnabled) return;
    haptics_.play(HapticStyle::light);
    switch (c.connectAction) {
        case CardLook::Connect::disconnect: link_.disconnectKZVDMR(); break;
        case CardLook::Connect::openSettings: setNavigateToConfig(true); break;
        case CardLook::Connect::connect: link_.connectKZVDMR(); break;
    }
}

void DmrCardModel::enterTapped() {
    haptics_.play(HapticStyle::medium);
    emit enterRequested();
}

void DmrCardModel::cardTapped() { setNavigateToConfig(true); }

void DmrCardModel::settingsClosed() { setNavigateToConfig(false); }

void DmrCardModel::setNavigateToConfig(bool value) {
    if (value == navigateToConfig_) return;
    navigateToConfig_ = value;
    emit navigateToConfigChanged();
}

}  // namespace ptt::dmr

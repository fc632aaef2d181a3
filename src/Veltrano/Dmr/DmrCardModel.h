#pragma once

// The DMR bridge's card among the groups: the link at a glance, connect or
// disconnect, enter the room, and a tap elsewhere that opens the settings.

#include <QObject>
#include <QVariantMap>

#include "Veltrano/Dmr/Haptics.h"

namespace ptt {
class DmrLinkModel;
}

namespace ptt::dmr {

class DmrCardModel : public QObject {
    Q_OBJECT
    // {highlighted, linked, statusText, statusDot, background, iconColor,
    // titleColor, statusColor, connectIcon, connectText, connectForeground,
    // connectBackground, connectEnabled, connectOpacity, enterForeground,
    // enterBackground}
    Q_PROPERTY(QVariantMap look READ look NOTIFY changed)
    Q_PROPERTY(bool navigateToConfig READ navigateToConfig NOTIFY navigateToConfigChanged)

public:
    explicit DmrCardModel(DmrLinkModel& link, QObject* parent = nullptr);

    QVariantMap look() const;
    bool navigateToConfig() const { return navigateToConfig_; }

    // The connect button: "断连" while linked, else a fresh connection.
    Q_INVOKABLE void connectTapped();
    // "进入": the shell joins the room and shows it.
    Q_INVOKABLE void enterTapped();
    // A tap elsewhere on the card, and the settings screen closing.
    Q_INVOKABLE void cardTapped();
    Q_INVOKABLE void settingsClosed();

    const HapticLog& haptics() const { return haptics_; }

signals:
    void changed();
    void navigateToConfigChanged();
    void enterRequested();

private:
    void setNavigateToConfig(bool value);

    DmrLinkModel& link_;
    HapticLog haptics_;
    bool navigateToConfig_ = false;
};

}  // namespace ptt::dmr

#pragma once

// The DMR screens' models over the app's bridge model, DmrLinkModel (the
// room, the settings form, the entry card) and their place in the shell: the room and the card
// (which opens the settings) go on the talk tab's seam with their models as
// required properties. registerDmrQmlTypes() registers "Veltrano.Dmr 1.0":
// the three model types and the `DmrUi` singleton (theme colours, glyphs).

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>

#include "Veltrano/Dmr/DmrCardModel.h"
#include "Veltrano/Dmr/DmrRoomModel.h"
#include "Veltrano/Dmr/DmrSettingsModel.h"

class QQmlEngine;

namespace ptt {
class PTTViewModel;
}

namespace ptt::screens {
class TalkTabScreens;
}

namespace ptt::dmr {

void registerDmrQmlTypes();

// The symbol names of the DMR screens as icon-font glyphs: the screens'
// table first, then the names only these screens use.
QString dmrGlyph(const QString& symbolName);

class DmrUi : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor panelBg READ panelBg CONSTANT)
    Q_PROPERTY(QColor lcdBg READ lcdBg CONSTANT)
    Q_PROPERTY(QColor amber READ amber CONSTANT)
    Q_PROPERTY(QColor green READ green CONSTANT)
    Q_PROPERTY(QColor red READ red CONSTANT)
    Q_PROPERTY(QColor dimText READ dimText CONSTANT)
    Q_PROPERTY(QColor brightText READ brightText CONSTANT)
    Q_PROPERTY(QColor separator READ separator CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)

public:
    using QObject::QObject;
    QColor background() const;
    QColor panelBg() const;
    QColor lcdBg() const;
    QColor amber() const;
    QColor green() const;
    QColor red() const;
    QColor dimText() const;
    QColor brightText() const;
    QColor separator() const;
    QString monoFamily() const;

    Q_INVOKABLE QString glyph(const QString& symbolName) const { return dmrGlyph(symbolName); }
    Q_INVOKABLE QColor alpha(const QColor& color, double opacity) const;
};

class DmrScreens : public QObject {
    Q_OBJECT
    Q_PROPERTY(ptt::dmr::DmrRoomModel* room READ room CONSTANT)
    Q_PROPERTY(ptt::dmr::DmrSettingsModel* settings READ settings CONSTANT)
    Q_PROPERTY(ptt::dmr::DmrCardModel* card READ card CONSTANT)

public:
    explicit DmrScreens(PTTViewModel& viewModel, QObject* parent = nullptr);
    ~DmrScreens() override;

    // Registers the types and the modules' import path on the engine.
    void install(QQmlEngine& engine);
    // The room and the entry card on the shell's seam.
    void putOnTalkTab(screens::TalkTabScreens& talkTab) const;

    DmrRoomModel* room() const { return room_; }
    DmrSettingsModel* settings() const { return settings_; }
    DmrCardModel* card() const { return card_; }

    static QUrl moduleUrl(const QString& file) { return QUrl(QStringLiteral("qrc:/qt/qml/Veltrano/Dmr/") + file); }
    static QUrl roomUrl() { return moduleUrl(QStringLiteral("DmrRoomScreen.qml")); }
    static QUrl settingsUrl() { return moduleUrl(QStringLiteral("DmrSettingsScreen.qml")); }
    static QUrl entryUrl() { return moduleUrl(QStringLiteral("DmrEntry.qml")); }

private:
    DmrRoomModel* room_;
    DmrSettingsModel* settings_;
    DmrCardModel* card_;
};

}  // namespace ptt::dmr

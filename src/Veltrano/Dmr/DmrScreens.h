#pragma once

// The DMR screens' models on one engine: the room, the settings form and the
// entry card over the app's view model, reachable from the shell as the
// context object "dmrScreens" (the screens themselves take their model as a
// required property). registerDmrQmlTypes() registers "Veltrano.Dmr 1.0":
// the three model types and the `DmrUi` singleton (theme colours, glyphs).

#include <QColor>
#include <QObject>
#include <QString>

#include "Veltrano/Dmr/DmrCardModel.h"
#include "Veltrano/Dmr/DmrRoomModel.h"
#include "Veltrano/Dmr/DmrSettingsModel.h"

class QQmlEngine;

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

    // Registers the types and sets "dmrScreens" on the engine's root context.
    void install(QQmlEngine& engine);

    DmrRoomModel* room() const { return room_; }
    DmrSettingsModel* settings() const { return settings_; }
    DmrCardModel* card() const { return card_; }

    static const char* roomUrl() { return "qrc:/veltrano/dmr/DmrRoomScreen.qml"; }
    static const char* entryUrl() { return "qrc:/veltrano/dmr/DmrEntry.qml"; }

private:
    DmrRoomModel* room_;
    DmrSettingsModel* settings_;
    DmrCardModel* card_;
};

}  // namespace ptt::dmr

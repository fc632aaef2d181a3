/*
 * Makes the DMR screens available to QML and hands them their models. One DmrScreens object builds
 * the room, settings and card models over the same bridge link and owns them. install prepares an
 * engine by registering the types and adding the import path, and putOnTalkTab passes page URLs
 * and models to the talk tab. DmrUi gives QML the theme colours, the fixed-width font and the
 * glyph lookup.
 */
#include "Veltrano/Dmr/DmrScreens.h"

#include <QFontDatabase>
#include <QQmlEngine>

#include <utility>

#include "Veltrano/Dmr/DmrCardModel.h"
#include "Veltrano/Dmr/DmrRoomModel.h"
#include "Veltrano/Dmr/DmrRules.h"
#include "Veltrano/Dmr/DmrSettingsModel.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/Symbols.h"
#include "Veltrano/Screens/TalkTabScreens.h"
#include "Veltrano/Session/PTTViewModel.h"

namespace ptt::dmr {

void registerDmrQmlTypes() {
    // The static initialiser runs once per process, however many engines are installed, because
    // QML type registration is global.
    static const bool once = [] {
        screens::registerScreenTypes();
        const QString made = QStringLiteral("made by the app");
        // Uncreatable types can be named in QML, but trying to instantiate one there fails with
        // this message; the models come from DmrScreens.
        qmlRegisterUncreatableType<DmrRoomModel>("Veltrano.Dmr", 1, 0, "DmrRoomModel", made);
        qmlRegisterUncreatableType<DmrSettingsModel>("Veltrano.Dmr", 1, 0, "DmrSettingsModel", made);
        qmlRegisterUncreatableType<DmrCardModel>("Veltrano.Dmr", 1, 0, "DmrCardModel", made);
        // The factory runs once for each engine that uses the singleton, and that engine owns and
        // deletes the object.
        qmlRegisterSingletonType<DmrUi>("Veltrano.Dmr", 1, 0, "DmrUi",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new DmrUi; });
        return true;
    }();
    (void)once;
}

QString dmrGlyph(const QString& symbolName) {
    // The shared table wins, so an entry below has no effect once the shared table has the same
    // name. A name in neither gives an empty string.
    QString shared = screens::glyphFor(symbolName);
    if (!shared.isEmpty()) return shared;
    // Nearest Material Icons glyphs for the names only these screens use.
    static const std::pair<const char*, char32_t> kGlyphs[] = {
        {"chevron.left", 0xE5CB},                              // chevron_left
        {"minus.circle.fill", 0xE15C},                         // remove_circle
        {"antenna.radiowaves.left.and.right.slash", 0xE0CE},   // portable_wifi_off
        {"phone.fill", 0xE0CD},                                // phone
        {"clock.arrow.circlepath", 0xE889},                    // history
        {"bolt.fill", 0xE3E7},                                 // flash_on
        {"bolt.slash.fill", 0xE3E6},                           // flash_off
        {"arrow.right", 0xE5C8},                               // arrow_forward
        {"mic", 0xE02A},                                       // mic_none
    };
    for (const auto& [name, codepoint] : kGlyphs) {
        if (symbolName == QLatin1String(name)) {
            const char32_t cp[] = {codepoint};
            // The array has no terminator, so the length of 1 is required.
            return QString::fromUcs4(cp, 1);
        }
    }
    return {};
}

// These are CONSTANT properties without a change signal, so QML would not notice a theme colour
// that changed at run time.
QColor DmrUi::background() const { return theme::background(); }
QColor DmrUi::panelBg() const { return theme::panelBg(); }
QColor DmrUi::lcdBg() const { return theme::lcdBg(); }
QColor DmrUi::amber() const { return theme::amber(); }
QColor DmrUi::green() const { return theme::green(); }
QColor DmrUi::red() const { return theme::red(); }
QColor DmrUi::dimText() const { return theme::dimText(); }
QColor DmrUi::brightText() const { return theme::brightText(); }
QColor DmrUi::separator() const { return theme::separator(); }
QColor DmrUi::alpha(const QColor& color, double opacity) const { return withAlpha(color, opacity); }

QString DmrUi::monoFamily() const { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

DmrScreens::DmrScreens(PTTViewModel& viewModel, QObject* parent)
    : QObject(parent),
      room_(new DmrRoomModel(*viewModel.dmrLink(), this)),
      settings_(new DmrSettingsModel(*viewModel.dmrLink(), this)),
      card_(new DmrCardModel(*viewModel.dmrLink(), this)) {}

DmrScreens::~DmrScreens() = default;

// Call this for an engine before it loads QML that imports the module. The import path belongs to
// the engine, unlike the registration.
void DmrScreens::install(QQmlEngine& engine) {
    registerDmrQmlTypes();
    screens::addModuleImportPath(engine);
}

void DmrScreens::putOnTalkTab(screens::TalkTabScreens& talkTab) const {
    // The keys must match the required property names in the QML files. The variants hold plain
    // pointers, so this object must outlive the pages that use them.
    talkTab.setDmrScreens({roomUrl(), {{QStringLiteral("room"), QVariant::fromValue(room_)}}},
                          {entryUrl(),
                           {{QStringLiteral("card"), QVariant::fromValue(card_)},
                            {QStringLiteral("settings"), QVariant::fromValue(settings_)}}});
}

}  // namespace ptt::dmr

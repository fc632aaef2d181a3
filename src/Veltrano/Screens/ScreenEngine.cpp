#include "Veltrano/Screens/ScreenEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml>

#include "Veltrano/Info/InfoQml.h"
#include "Veltrano/Servers/ServersModel.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/LoginController.h"
#include "Veltrano/Screens/NameFit.h"
#include "Veltrano/Screens/Palette.h"
#include "Veltrano/Screens/RootController.h"
#include "Veltrano/Screens/StartFailureNotice.h"
#include "Veltrano/Screens/Symbols.h"
#include "Veltrano/Screens/TalkTabScreens.h"
#include "Veltrano/Screens/UpdateAlertController.h"

namespace ptt::screens {

void installScreenFonts() {
    const QStringList families = QFontDatabase::families();
    // The lines in a fixed-width font ("monospace", the system's fixed
    // font) take the CJK one: it draws Chinese names too, and it has no
    // glyph for the marks' brackets, which come from the sans fallback,
    // heavy, as on every other line. DejaVu Sans Mono's own drew like a
    // brace, and a call sign holding "{U+202E}" read as a marked one.
    for (const char* name : {"Noto Sans Mono CJK SC", "Noto Sans Mono CJK"}) {
        if (families.contains(QLatin1String(name))) {
            QFont::insertSubstitution(QStringLiteral("monospace"), QString::fromLatin1(name));
            break;
        }
    }
    for (const char* name : {"Noto Sans CJK SC", "Noto Sans CJK", "Noto Sans SC"}) {
        if (families.contains(QLatin1String(name))) {
            QFont font(QString::fromLatin1(name));
            font.setPixelSize(15);
            QGuiApplication::setFont(font);
            return;
        }
    }
}

void registerScreenTypes() {
    info::registerInfoQmlTypes();
    static bool done = false;
    if (done) return;
    done = true;
    const char* uri = "Veltrano.Screens";
    const QString byApp = QStringLiteral("made by the app");
    qmlRegisterType<ServerPickerModel>(uri, 1, 0, "ServerPickerModel");
    qmlRegisterType<AddCustomServerForm>(uri, 1, 0, "AddCustomServerForm");
    qmlRegisterUncreatableType<LoginController>(uri, 1, 0, "LoginController", byApp);
    qmlRegisterUncreatableType<RootController>(uri, 1, 0, "RootController", byApp);
    qmlRegisterUncreatableType<AppSettings>(uri, 1, 0, "AppSettings", byApp);
    qmlRegisterUncreatableType<UpdateAlertController>(uri, 1, 0, "UpdateAlertController", byApp);
    qmlRegisterUncreatableType<TalkTabScreens>(uri, 1, 0, "TalkTabScreens", byApp);
    qmlRegisterUncreatableType<StartFailureNotice>(uri, 1, 0, "StartFailureNotice", byApp);
    qmlRegisterUncreatableType<ServersModel>("Veltrano.Servers", 1, 0, "ServersModel",
                                             QStringLiteral("made by the view model"));
    // One palette and one symbol table per engine.
    qmlRegisterSingletonType<Palette>("Veltrano.Style", 1, 0, "Colors",
                                      [](QQmlEngine*, QJSEngine*) -> QObject* { return new Palette; });
    qmlRegisterSingletonType<Symbols>("Veltrano.Style", 1, 0, "Symbols",
                                      [](QQmlEngine*, QJSEngine*) -> QObject* { return new Symbols; });
    // Every line that shows a name from outside and may be too short for
    // it, in every module: the one cut that keeps the marks.
    qmlRegisterSingletonType<NameFit>("Veltrano.Style", 1, 0, "NameFit",
                                      [](QQmlEngine*, QJSEngine*) -> QObject* { return new NameFit; });
    qmlRegisterType(QUrl(QStringLiteral("qrc:/veltrano/style/FittedName.qml")), "Veltrano.Style", 1, 0,
                    "FittedName");
}

void addModuleImportPath(QQmlEngine& engine) {
    const QString root = QStringLiteral("qrc:/qt/qml");
    if (!engine.importPathList().contains(root)) engine.addImportPath(root);
}

ScreenContext::ScreenContext(QObject* viewModel, ServersModel& servers, GroupsModel& groups, DmrLinkModel& dmrLink,
                             ScreenActions& actions, AppSettings& settings, QObject* parent)
    : QObject(parent),
      viewModel_(viewModel),
      servers_(servers),
      settings_(settings),
      root_(new RootController(actions, groups, dmrLink, settings, this)),
      login_(new LoginController(actions, settings, servers, this)),
      palette_(new Palette(this)),
      symbols_(new Symbols(this)),
      updateAlert_(new UpdateAlertController(this)),
      talkTab_(new TalkTabScreens(this)) {}

ScreenContext::~ScreenContext() = default;

void ScreenContext::setLoggingIn(bool loggingIn) { login_->setLoggingIn(loggingIn); }

void ScreenContext::install(QQmlEngine& engine) {
    registerScreenTypes();
    addModuleImportPath(engine);
    updateAlert_->setOffer(updateService_);
    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("Colors"), palette_);
    context->setContextProperty(QStringLiteral("Symbols"), symbols_);
}

QVariantMap ScreenContext::initialProperties() const {
    return {{QStringLiteral("vm"), QVariant::fromValue(viewModel_)},
            {QStringLiteral("servers"), QVariant::fromValue(&servers_)},
            {QStringLiteral("rootState"), QVariant::fromValue(root_)},
            {QStringLiteral("loginState"), QVariant::fromValue(login_)},
            {QStringLiteral("settings"), QVariant::fromValue(&settings_)},
            {QStringLiteral("updateAlert"), QVariant::fromValue(updateAlert_)},
            {QStringLiteral("talkTab"), QVariant::fromValue(talkTab_)}};
}

bool saveWindowImage(QQuickWindow& window, const QString& file) {
    const QImage image = window.grabWindow();
    // The folder may not exist yet: a test run alone must not depend on an
    // earlier one having made it.
    return !image.isNull() && QDir().mkpath(QFileInfo(file).absolutePath()) && image.save(file, "PNG");
}

}  // namespace ptt::screens

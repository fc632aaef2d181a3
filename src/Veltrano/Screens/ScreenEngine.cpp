#include "Veltrano/Screens/ScreenEngine.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml>

#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/LoginController.h"
#include "Veltrano/Screens/Palette.h"
#include "Veltrano/Screens/RootController.h"
#include "Veltrano/Screens/Symbols.h"
#include "Veltrano/Screens/UpdateAlertController.h"

namespace ptt::screens {

void installScreenFonts() {
    const QStringList families = QFontDatabase::families();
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
    static bool done = false;
    if (done) return;
    done = true;
    qmlRegisterType<ServerPickerModel>("Veltrano.Screens", 1, 0, "ServerPickerModel");
    qmlRegisterType<AddCustomServerForm>("Veltrano.Screens", 1, 0, "AddCustomServerForm");
    qmlRegisterUncreatableType<LoginController>("Veltrano.Screens", 1, 0, "LoginController",
                                                QStringLiteral("made by the app"));
}

ScreenContext::ScreenContext(QObject* viewModel, ScreenActions& actions, AppSettings& settings, QObject* parent)
    : QObject(parent),
      viewModel_(viewModel),
      settings_(settings),
      root_(new RootController(actions, this)),
      login_(new LoginController(actions, settings, this)),
      palette_(new Palette(this)),
      symbols_(new Symbols(this)),
      updateAlert_(new UpdateAlertController(this)) {}

ScreenContext::~ScreenContext() = default;

void ScreenContext::install(QQmlEngine& engine) {
    registerScreenTypes();
    updateAlert_->setOffer(updateService_);
    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("vm"), viewModel_);
    context->setContextProperty(QStringLiteral("rootState"), root_);
    context->setContextProperty(QStringLiteral("loginState"), login_);
    context->setContextProperty(QStringLiteral("settings"), &settings_);
    context->setContextProperty(QStringLiteral("Colors"), palette_);
    context->setContextProperty(QStringLiteral("Symbols"), symbols_);
    context->setContextProperty(QStringLiteral("updateAlert"), updateAlert_);
}

bool saveWindowImage(QQuickWindow& window, const QString& file) {
    const QImage image = window.grabWindow();
    return !image.isNull() && image.save(file, "PNG");
}

}  // namespace ptt::screens

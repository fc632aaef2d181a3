#pragma once

// Puts the screens on a QML engine: the fonts, the shared pieces (palette,
// symbols, settings), the controllers over the given actions, and the view
// model object the QML binds to (the app's PTTViewModel, or a test's
// stand-in with the same property names).

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace ptt::screens {

class AppSettings;
class LoginController;
class Palette;
class RootController;
class ScreenActions;
class Symbols;
class UpdateAlertController;

// The Noto CJK sans family as the application font, so Chinese renders the
// same everywhere; the icon font is found by its family name.
void installScreenFonts();
// The QML types the screens create themselves (picker model, add form).
void registerScreenTypes();

class ScreenContext : public QObject {
    Q_OBJECT
public:
    ScreenContext(QObject* viewModel, ScreenActions& actions, AppSettings& settings, QObject* parent = nullptr);
    ~ScreenContext() override;

    // The object whose update offer the window's update alert shows (the
    // app's AppUpdateService, or a test's stand-in); none shows no alert.
    // Set before install().
    void setUpdateService(QObject* service) { updateService_ = service; }

    // Sets the context properties "vm", "rootState", "loginState", "settings",
    // "Colors" (the palette), "Symbols" and "updateAlert" (which follows the
    // update service's offer) on the engine's root context.
    void install(QQmlEngine& engine);

    RootController& root() { return *root_; }
    LoginController& login() { return *login_; }
    UpdateAlertController& updateAlert() { return *updateAlert_; }

    static QUrl mainUrl() { return QUrl(QStringLiteral("qrc:/veltrano/Main.qml")); }
    static QUrl rootViewUrl() { return QUrl(QStringLiteral("qrc:/veltrano/RootView.qml")); }

private:
    QObject* viewModel_;
    AppSettings& settings_;
    RootController* root_;
    LoginController* login_;
    Palette* palette_;
    Symbols* symbols_;
    UpdateAlertController* updateAlert_;
    QObject* updateService_ = nullptr;
};

// Renders the window's current frame to a PNG file; false when it cannot.
bool saveWindowImage(QQuickWindow& window, const QString& file);

}  // namespace ptt::screens

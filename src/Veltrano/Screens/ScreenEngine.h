#pragma once

// Puts the screens on a QML engine: the fonts, the module's types and the
// palette singletons, and the models the shell's top-level screens take as
// required properties: the controllers over the given actions and feature
// models, the settings, the talk tab's screens, and the view model object the
// QML binds to (the app's PTTViewModel, or a test's stand-in with the same
// members).

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace ptt {
class DmrLinkModel;
class GroupsModel;
class ServersModel;
}  // namespace ptt

namespace ptt::screens {

class AppSettings;
class LoginController;
class Palette;
class RootController;
class ScreenActions;
class Symbols;
class TalkTabScreens;
class UpdateAlertController;

// The Noto CJK sans family as the application font, so Chinese renders the
// same everywhere, and its monospace family for "monospace" (which draws
// the marks' brackets as the other lines do); the icon font is found by its
// family name.
void installScreenFonts();
// The screens' QML types in "Veltrano.Screens" (the models' types, the
// picker model and the add form), the servers model in "Veltrano.Servers",
// and in "Veltrano.Style" the palette singletons `Colors` and `Symbols`,
// `NameFit` and `FittedName` (the line every screen shows a name on).
void registerScreenTypes();
// The root of the QML modules' files, so that "import Veltrano.<Feature>"
// finds a module's QML types as well as its C++ ones.
void addModuleImportPath(QQmlEngine& engine);

class ScreenContext : public QObject {
    Q_OBJECT
public:
    // The view model's own feature models: `servers`, which the login
    // screen, the server picker and the header read; `groups` and `dmrLink`,
    // which the header and its room picker follow. The login screen follows
    // the view model's login in progress (`isLoggingIn()` and its change
    // signal).
    template <class ViewModel>
    ScreenContext(ViewModel* viewModel, ServersModel& servers, GroupsModel& groups, DmrLinkModel& dmrLink,
                  ScreenActions& actions, AppSettings& settings, QObject* parent = nullptr)
        : ScreenContext(static_cast<QObject*>(viewModel), servers, groups, dmrLink, actions, settings, parent) {
        QObject::connect(viewModel, &ViewModel::isLoggingInChanged, this,
                         [this, viewModel] { setLoggingIn(viewModel->isLoggingIn()); });
        setLoggingIn(viewModel->isLoggingIn());
    }
    ~ScreenContext() override;

    // The object whose update offer the window's update alert shows (the
    // app's AppUpdateService, or a test's stand-in); none shows no alert.
    // Set before install().
    void setUpdateService(QObject* service) { updateService_ = service; }

    // Registers the types and the import path, and lets QML that does not
    // import "Veltrano.Style" yet still find `Colors` and `Symbols`. The
    // update alert follows the update service from here on.
    void install(QQmlEngine& engine);

    // The required properties of Main.qml and RootView.qml: "vm",
    // "servers", "rootState", "loginState", "settings", "updateAlert" and
    // "talkTab".
    QVariantMap initialProperties() const;

    RootController& root() { return *root_; }
    LoginController& login() { return *login_; }
    UpdateAlertController& updateAlert() { return *updateAlert_; }
    // Empty until the app puts the voice screens there.
    TalkTabScreens& talkTab() { return *talkTab_; }

    static QUrl moduleUrl(const QString& file) {
        return QUrl(QStringLiteral("qrc:/qt/qml/Veltrano/Screens/") + file);
    }
    static QUrl mainUrl() { return moduleUrl(QStringLiteral("Main.qml")); }
    static QUrl rootViewUrl() { return moduleUrl(QStringLiteral("RootView.qml")); }

private:
    ScreenContext(QObject* viewModel, ServersModel& servers, GroupsModel& groups, DmrLinkModel& dmrLink,
                  ScreenActions& actions, AppSettings& settings, QObject* parent);
    void setLoggingIn(bool loggingIn);

    QObject* viewModel_;
    ServersModel& servers_;
    AppSettings& settings_;
    RootController* root_;
    LoginController* login_;
    Palette* palette_;
    Symbols* symbols_;
    UpdateAlertController* updateAlert_;
    TalkTabScreens* talkTab_;
    QObject* updateService_ = nullptr;
};

// Renders the window's current frame to a PNG file, making its folder when
// missing; false when it cannot.
bool saveWindowImage(QQuickWindow& window, const QString& file);

}  // namespace ptt::screens

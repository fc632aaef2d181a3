/*
 * Supplies the application object and two fixtures: one over the models, and one that also finds
 * and clicks items in a window. A test calls startTab before logIn, because that creates the view
 * model and then the objects that refer to it. Coroutines go through run, which pumps events until
 * they end, so tests read as plain sequences. The window fixture creates no window itself: a
 * derived class sets window and popupRoot before the lookups are used.
 */
#pragma once

// The settings tab's tests: a GUI application (offscreen, software
// rendering), a view model over fakes with its settings file and stores in a
// temporary folder, the one appearance object over that file and the tab's
// model over both.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/SettingsTab/AccountModels.h"
#include "Veltrano/SettingsTab/ReportAndBlocked.h"
#include "Veltrano/SettingsTab/SettingsTabModel.h"
#include "Veltrano/Info/InfoQml.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/QmlWarnings.h"
#include "support/qt/QuickItems.h"
#include "support/qt/WebViews.h"

namespace ptt::test {

inline void ensureGuiApplication() {
    // Called for each suite, but a process can have one application object, so later calls return
    // here.
    if (QCoreApplication::instance()) return;
    // Platform and graphics API are read when the application and its first window are created, so
    // both are set beforehand.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    allowWebViewsAsRoot();
    // QGuiApplication keeps references to argc and argv for its whole life, hence the statics.
    static int argc = 1;
    static char name[] = "settingstab_tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    prepareWebViews();
    screens::installScreenFonts();
}

class SettingsFixture : public ViewModelFixture {
protected:
    std::unique_ptr<screens::AppSettings> appearance;
    std::unique_ptr<settingstab::SettingsTabModel> tab;

    static void SetUpTestSuite() { ensureGuiApplication(); }

    // Prepares the fake account but starts nothing, so a test can still write stores and settings
    // before startTab loads them.
    void SetUp() override {
        platform->user.id = 5;
        platform->user.callsign = QStringLiteral("BG5ABC");
        platform->user.ssid = 7;
    }
    void TearDown() override {
        // The tab holds a reference to the view model and must go first.
        tab.reset();
        vm.reset();
    }
    void startTab() {
        start();
        appearance = std::make_unique<screens::AppSettings>(paths.settingsFile);
        tab = std::make_unique<settingstab::SettingsTabModel>(*vm, *vm->groupsModel(), *appearance);
    }
    // Returns whether the task ended in time, not whether it succeeded: exceptions are swallowed.
    // Callers check the resulting state, as logIn does with isLoggedIn.
    template <class T>
    bool run(QCoro::Task<T> task) {
        bool done = false;
        auto waiter = [](QCoro::Task<T> t, bool& flag) -> QCoro::Task<void> {
            try {
                co_await t;
            } catch (...) {
            }
            flag = true;
        }(std::move(task), done);
        const bool finished = pumpUntil([&] { return done; });
        settle();
        return finished;
    }
    void logIn(bool admin = false) {
        // Set before the login, which is when the account is fetched.
        platform->user.isAdmin = admin;
        vm->setServerUrl(QStringLiteral("http://127.0.0.1:8080"));
        vm->setUsername(QStringLiteral("13800000000"));
        vm->setPassword(QStringLiteral("secret"));
        ASSERT_TRUE(run(vm->login()));
        ASSERT_TRUE(vm->isLoggedIn());
    }
    QString rowSubtitle(const QString& name) const {
        for (const QVariant& row : tab->appearanceRows()) {
            if (row.toMap().value("name").toString() == name) return row.toMap().value("subtitle").toString();
        }
        return QStringLiteral("<missing>");
    }
};

// The settings screens in an offscreen window: the QML types, and finding
// and tapping what is shown by objectName (sheets are popups, not items).
class SettingsQuickFixture : public SettingsFixture {
protected:
    // Hides the base version instead of adding to it, so it has to create the application itself
    // before registering types.
    static void SetUpTestSuite() {
        ensureGuiApplication();
        screens::registerScreenTypes();
        info::registerInfoQmlTypes();
        settingstab::registerSettingsTabQmlTypes();
        failOnQmlWarnings();
    }

    QQuickWindow* window = nullptr;
    // Where popups are looked for (the window's root object or the shell).
    QObject* popupRoot = nullptr;

    void settle() {
        QCoreApplication::sendPostedEvents();
        // Five rounds of 20 ms, about 100 ms, let bindings and popup transitions run after the
        // posted events.
        for (int i = 0; i < 5; ++i) QTest::qWait(20);
    }
    QQuickItem* item(const QString& name) const {
        if (!window) return nullptr;
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* at) -> QQuickItem* {
            // isVisible is false under a hidden parent too, but true for an item scrolled out of
            // view.
            if (at->objectName() == name && at->isVisible()) return at;
            for (QQuickItem* child : at->childItems()) {
                if (QQuickItem* found = find(child)) return found;
            }
            return nullptr;
        };
        QQuickItem* top = window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem();
        return find(top);
    }
    bool showing(const QString& name) const {
        if (item(name)) return true;
        QObject* popup = findNamed(popupRoot, name);
        // Items are excluded here, as item() has already judged them.
        return popup && !qobject_cast<QQuickItem*>(popup) && popup->property("visible").toBool();
    }
    QString textOf(const QString& name) const {
        QQuickItem* o = item(name);
        return o ? o->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    void click(const QString& name) {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        // Clicks the centre in window coordinates, so the target must lie inside the window.
        const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        settle();
    }
};

}  // namespace ptt::test

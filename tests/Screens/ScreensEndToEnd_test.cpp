#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include "PTTInfra/Runtime/Runtime.h"
#include "Veltrano/App/ViewModelActions.h"
#include "Veltrano/Core/AppPaths.h"
#include "Veltrano/Core/PTTViewModel.h"
#include "Veltrano/Core/QtMainQueue.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "support/qt/LocalDemoServers.h"

using namespace ptt;

namespace {

QQuickItem* findItem(QObject* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return qobject_cast<QQuickItem*>(from);
    for (QObject* child : from->children()) {
        if (auto* hit = findItem(child, name)) return hit;
    }
    if (auto* item = qobject_cast<QQuickItem*>(from)) {
        for (QQuickItem* child : item->childItems()) {
            if (auto* hit = findItem(child, name)) return hit;
        }
    }
    return nullptr;
}

}  // namespace

// The whole app against the local servers, driven through its screens. It
// needs the view model's login (an invokable "login"); without it the test
// says so and skips.
TEST(ScreensEndToEnd, LogsInThroughTheLoginScreenAgainstTheLocalServers) {
    if (PTTViewModel::staticMetaObject.indexOfMethod("login()") < 0) {
        GTEST_SKIP() << "the view model has no login() yet";
    }
    installQtMainQueue(Runtime::system());
    test::LocalDemoServers servers;
    qputenv("VELTRANO_PLATFORM_ORIGIN", servers.platformOrigin().toUtf8());

    PTTViewModel vm(makeAppServices());
    vm.setServerUrl(servers.platformOrigin());
    ViewModelActions actions(vm);
    screens::AppSettings settings(AppPaths::standard().settingsFile);
    screens::ScreenContext context(&vm, actions, settings);
    QQuickView view;
    context.install(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(390, 844);
    view.setSource(screens::ScreenContext::rootViewUrl());
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.show();
    QTest::qWait(200);

    const auto click = [&](const QString& name) {
        QQuickItem* target = findItem(view.rootObject(), name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        QTest::mouseClick(&view, Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        QTest::qWait(50);
    };

    const auto type = [&](const QString& text) {
        for (const QChar c : text) QTest::keyClick(&view, c.toLatin1());
    };

    // No automatic login.
    EXPECT_FALSE(vm.isLoggedIn());
    EXPECT_TRUE(servers.platform().requests("/user/login").isEmpty());

    click("agreementCheckbox");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.platformServers().isEmpty(); }, 5000));
    click("serverRow");
    const QString row = QStringLiteral("serverRow_127.0.0.1:%1").arg(servers.voicePort());
    click(row);
    EXPECT_EQ(vm.serverHost(), "127.0.0.1");
    EXPECT_EQ(vm.serverPort(), servers.voicePort());
    // A picked server means https on its host; the local platform speaks
    // plain http on its own port.
    vm.setServerUrl(servers.platformOrigin());

    click("usernameField");
    type(QStringLiteral("demo1"));
    click("passwordField");
    type(servers.password());
    EXPECT_EQ(vm.username(), "demo1");
    click("loginButton");

    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.isLoggedIn(); }, 15000)) << vm.loginErrorText().toStdString();
    EXPECT_EQ(servers.platform().requests("/user/login").size(), 1);
    EXPECT_FALSE(servers.platform().requests("/user/info").isEmpty());
    QTest::qWait(200);
    EXPECT_NE(findItem(view.rootObject(), "mainContent"), nullptr);
    EXPECT_EQ(findItem(view.rootObject(), "loginView"), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return servers.voice().receivedCount() > 0; }, 15000));
    EXPECT_TRUE(screens::saveWindowImage(view, QStringLiteral(SCREENSHOT_DIR "/main-local.png")));
}

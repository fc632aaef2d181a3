// The administration screens rendered offscreen at phone and desktop size
// over their models on scripted operations: each list (admin badge; pending,
// approved and rejected requests; running and stopped nodes), each sheet,
// the confirmations and the error states, with taps reaching the models.
// Screenshots go to build/<preset>/screenshots/admin.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <memory>

#include "Admin/AdminRecords.h"
#include "Admin/FakeAdminOperations.h"
#include "Veltrano/Admin/AdminScreens.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/TalkTabScreens.h"

using namespace ptt;
using namespace ptt::adminui;
using namespace ptt::test;

namespace {

struct Size {
    int width;
    int height;
    const char* name;
};
constexpr Size kSizes[] = {{390, 844, "phone"}, {1280, 800, "desktop"}};

// A window that creates one screen from its slot, as the shell does.
struct ScreenWindow {
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;

    ScreenWindow(const screens::ScreenSlot& slot, Size size)
        : ScreenWindow(size, " Loader { anchors.fill: parent; Component.onCompleted: setSource(w.source, w.props) }\n",
                       {{"source", slot.source}, {"props", slot.properties}}) {}

    // A window over `body`, which sees the window as `w` and its required
    // properties `source` and `props`.
    ScreenWindow(Size size, const char* body, const QVariantMap& properties) {
        AdminScreens::install(engine);
        const QString source = QStringLiteral(
                                   "import QtQuick\nimport QtQuick.Controls\nimport Veltrano.Screens\n"
                                   "ApplicationWindow {\n id: w\n required property var source\n required property var props\n"
                                   " width: %1; height: %2; visible: true\n%3}\n")
                                   .arg(size.width)
                                   .arg(size.height)
                                   .arg(QString::fromUtf8(body));
        QQmlComponent component(&engine);
        component.setData(source.toUtf8(), QUrl(QStringLiteral("qrc:/test/AdminHost.qml")));
        root.reset(component.createWithInitialProperties(properties));
        EXPECT_TRUE(root) << component.errorString().toStdString();
        window = qobject_cast<QQuickWindow*>(root.get());
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
    }

    QQuickItem* item(const QString& name, QQuickItem* within = nullptr) const {
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* at) -> QQuickItem* {
            if (!at->isVisible()) return nullptr;
            if (at->objectName() == name) return at;
            for (QQuickItem* child : at->childItems())
                if (QQuickItem* found = find(child)) return found;
            return nullptr;
        };
        if (within) return find(within);
        QQuickItem* top = window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem();
        return find(top);
    }
    // A visible item, or a popup that is open.
    bool shows(const QString& name) const {
        if (item(name)) return true;
        for (QObject* popup : root->findChildren<QObject*>(name))
            if (!qobject_cast<QQuickItem*>(popup) && popup->property("visible").toBool()) return true;
        return false;
    }
    QString text(const QString& name) const {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    void click(const QString& name, const QString& within = {}) const {
        QQuickItem* scope = within.isEmpty() ? nullptr : item(within);
        ASSERT_TRUE(within.isEmpty() || scope) << within.toStdString();
        QQuickItem* found = item(name, scope);
        ASSERT_TRUE(found) << name.toStdString();
        const QPointF centre = found->mapToScene(QPointF(found->width() / 2, found->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }
    void type(const QString& field, const QString& text) const {
        QQuickItem* found = item(field);
        ASSERT_TRUE(found) << field.toStdString();
        found->forceActiveFocus();
        // Typed as text, so that Chinese reaches the field like any letter.
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(window, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(window, &release);
        }
    }
    void shot(const QString& name, Size size) const {
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        QTest::qWait(80);
        EXPECT_TRUE(screens::saveWindowImage(*window, QStringLiteral(SCREENSHOT_DIR "/%1-%2.png").arg(name, size.name)));
    }
};

struct Fixture {
    FakeAdminOperations* ops = new FakeAdminOperations;
    std::vector<QUrl> opened;
    AdminScreens screens{std::unique_ptr<AdminOperations>(ops), [this](const QUrl& url) {
                             opened.push_back(url);
                             return true;
                         }};
};

}  // namespace

TEST(AdminScreens, UserListCardsSheetsAndErrors) {
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        Fixture f;
        f.ops->users = {
            adminTestUser(3, "13800000003", "王小明", "BG3ABC", {"ham"}, 1, QStringLiteral("2024-05-01 10:20:30")),
            adminTestUser(12, "13800000012", "超级管理员", "BA1ADMIN", {"admin"}, 1, QStringLiteral("2023-12-31 08:00:00")),
            adminTestUser(8, "13800000008", "", "", {"user"}, 0),
        };
        ScreenWindow w(f.screens.usersSlot(), size);
        ASSERT_TRUE(w.window);
        f.ops->settle();
        ASSERT_TRUE(w.shows("userCard_12"));
        EXPECT_TRUE(w.item("adminBadge", w.item("userCard_12")));
        EXPECT_FALSE(w.item("adminBadge", w.item("userCard_3")));
        w.shot("users-list", size);
        f.ops->takeCalls();

        w.click("userSwitch", "userCard_8");
        f.ops->settle();
        EXPECT_EQ(f.ops->takeCalls(), (QStringList{"setUserEnabled id=8 on", "getUserList"}));

        w.click("deleteUser", "userCard_3");
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.shows("deleteUserAlert"); }, 2000));
        EXPECT_EQ(w.text("alertMessage"), "确定要删除用户 BG3ABC 吗？");
        w.shot("users-delete", size);
        w.click("alertCancel");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.shows("deleteUserAlert"); }, 2000));
        // Escape answers an alert as its cancelling button, and a sheet as
        // "取消", as on any desktop; each opens again afterwards.
        f.ops->takeCalls();
        w.click("deleteUser", "userCard_3");
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.shows("deleteUserAlert"); }, 2000));
        QTest::keyClick(w.window, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.shows("deleteUserAlert"); }, 2000));
        f.ops->settle();
        EXPECT_EQ(f.ops->takeCalls(), QStringList{});
        EXPECT_FALSE(f.screens.users()->showDeleteAlert());
        w.click("addUserButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.shows("userSheetCancel"); }, 2000));
        QTest::keyClick(w.window, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.shows("userSheetCancel"); }, 2000));
        EXPECT_FALSE(f.screens.users()->form()->isOpen());

        w.click("addUserButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.shows("userSheetCancel"); }, 2000));
        w.type("userPhone", "13900000001");
        w.type("userCallsign", "bg9zz");
        EXPECT_EQ(f.screens.users()->form()->callsign(), "bg9zz");
        EXPECT_FALSE(w.item("userSheetConfirm")->isEnabled()) << "no password yet";
        w.shot("users-add", size);
        w.click("userSheetCancel");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.shows("userSheetCancel"); }, 2000));

        w.click("editUser", "userCard_12");
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.shows("userSheetConfirm"); }, 2000));
        f.ops->failNext("updateUser", PttApiError::serverError(QStringLiteral("呼号已被占用")));
        w.click("userSheetConfirm");
        f.ops->settle();
        EXPECT_EQ(w.text("userSheetError"), "保存失败: 呼号已被占用");
        w.shot("users-edit-error", size);
        w.click("userSheetCancel");

        f.ops->failNext("getUserList", PttApiError::networkError());
        w.click("adminRefresh");
        f.ops->settle();
        EXPECT_EQ(w.text("usersError"), "加载失败: 网络请求失败");
        EXPECT_TRUE(w.shows("userCard_12"));
        w.shot("users-error", size);

        f.ops->users.clear();
        w.click("adminRefresh");
        f.ops->settle();
        EXPECT_TRUE(w.shows("usersEmpty"));
        w.shot("users-empty", size);
    }
}

TEST(AdminScreens, RegistrationListAndReviewSheet) {
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        Fixture f;
        f.ops->registrations = {
            adminTestRegistration(21, "BG7PND", 0, QStringLiteral("业余无线电爱好者，已持A类执照"),
                                  QStringLiteral("2024-06-01 09:00:00"), QStringLiteral("https://img.example.org/l.png")),
            adminTestRegistration(20, "BH4OKY", 2, std::nullopt, QStringLiteral("2024-05-20 18:30:00")),
            adminTestRegistration(19, "", 1, QStringLiteral(""), std::nullopt),
        };
        ScreenWindow w(f.screens.registrationsSlot(), size);
        ASSERT_TRUE(w.window);
        f.ops->settle();
        ASSERT_TRUE(w.shows("registrationCard_21"));
        EXPECT_TRUE(w.item("reviewRegistration", w.item("registrationCard_21")));
        EXPECT_FALSE(w.item("reviewRegistration", w.item("registrationCard_20")));
        w.shot("registrations-list", size);
        f.ops->takeCalls();

        w.click("reviewRegistration", "registrationCard_21");
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.shows("approveRegistration"); }, 2000));
        EXPECT_TRUE(w.shows("licenceImageRow"));
        w.click("licenceImageRow");
        ASSERT_EQ(f.opened.size(), 1u);
        w.type("reviewNote", "ok");
        w.shot("registrations-review", size);
        f.ops->failNext("reviewRegistration", PttApiError::networkError());
        f.ops->hold = true;
        w.click("rejectRegistration");
        EXPECT_FALSE(w.item("approveRegistration")->isEnabled()) << "both decisions wait for the running one";
        EXPECT_FALSE(w.item("rejectRegistration")->isEnabled());
        QTest::qWait(300);  // the indicators fade in
        w.shot("registrations-review-busy", size);
        f.ops->settle();
        f.ops->hold = false;
        EXPECT_TRUE(w.item("approveRegistration")->isEnabled());
        EXPECT_EQ(w.text("reviewSheetError"), "操作失败: 网络请求失败");
        w.shot("registrations-review-error", size);
        w.click("approveRegistration");
        f.ops->settle();
        EXPECT_FALSE(w.shows("approveRegistration"));
        EXPECT_EQ(f.ops->takeCalls(), (QStringList{"reviewRegistration id=21 status=1 note=[ok]",
                                                   "reviewRegistration id=21 status=2 note=[ok]", "getRegistrationList"}));

        w.click("deleteRegistration", "registrationCard_19");
        f.ops->settle();
        EXPECT_EQ(f.ops->takeCalls(), (QStringList{"deleteRegistration id=19", "getRegistrationList"}));

        f.ops->registrations.clear();
        f.ops->failNext("getRegistrationList", PttApiError::serverError(QStringLiteral("获取注册列表失败")));
        w.click("adminRefresh");
        f.ops->settle();
        w.click("adminRefresh");
        f.ops->settle();
        EXPECT_TRUE(w.shows("registrationsEmpty"));
        w.shot("registrations-empty", size);
    }
}

TEST(AdminScreens, NodeListSheetsAndAlerts) {
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        Fixture f;
        f.ops->failNext("getServerNodes", PttApiError::networkError());
        ScreenWindow w(f.screens.nodesSlot(), size);
        ASSERT_TRUE(w.window);
        f.ops->settle();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.shows("nodeErrorAlert"); }, 2000));
        EXPECT_EQ(w.text("alertMessage"), "加载失败: 网络请求失败");
        EXPECT_TRUE(w.shows("nodesEmpty"));
        w.shot("nodes-error", size);
        w.click("alertConfirm");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.shows("nodeErrorAlert"); }, 2000));

        f.ops->nodes = {
            adminTestNode(1, "华东中继节点", 1, QStringLiteral("BG0OWN"), QStringLiteral("10.0.0.8"),
                          QStringLiteral("east.example.org"), "60051"),
            adminTestNode(2, "西南备用", 2, std::nullopt, QStringLiteral("192.168.1.20")),
            adminTestNode(3, "未配置地址的树莓派", 0),
        };
        f.ops->nodes[2].serverType = 4;
        f.screens.nodes()->load();
        f.ops->settle();
        ASSERT_TRUE(w.shows("nodeCard_1"));
        EXPECT_EQ(w.item("nodeAddress", w.item("nodeCard_3"))->property("text").toString(), "未配置:60050");
        EXPECT_EQ(w.item("nodeStatus", w.item("nodeCard_2"))->property("text").toString(), "已停止");
        w.shot("nodes-list", size);
        f.ops->takeCalls();

        w.click("nodeSwitch", "nodeCard_2");
        f.ops->settle();
        EXPECT_EQ(f.ops->takeCalls(), (QStringList{"toggleServerNode id=2 status=2", "getServerNodes"}));

        w.type("searchField", "bg0");
        EXPECT_TRUE(w.shows("nodeCard_1"));
        EXPECT_FALSE(w.shows("nodeCard_2"));
        f.screens.nodes()->setSearchText("");

        w.click("deleteNode", "nodeCard_3");
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.shows("deleteNodeAlert"); }, 2000));
        EXPECT_EQ(w.text("alertMessage"), "确定要删除节点「未配置地址的树莓派」吗？");
        w.shot("nodes-delete", size);
        w.click("alertCancel");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.shows("deleteNodeAlert"); }, 2000));

        w.click("addNodeButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.shows("nodeSheetConfirm"); }, 2000));
        EXPECT_FALSE(w.item("nodeSheetConfirm")->isEnabled());
        w.type("nodeName", "新节点");
        w.type("nodeDnsName", "n.example.org");
        EXPECT_TRUE(w.item("nodeSheetConfirm")->isEnabled());
        w.shot("nodes-add", size);
        w.click("nodeSheetCancel");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.shows("nodeSheetConfirm"); }, 2000));

        w.click("editNode", "nodeCard_1");
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.shows("nodeSheetConfirm"); }, 2000));
        f.ops->failNext("updateServerNode", PttApiError::serverError(QStringLiteral("端口已被占用")));
        w.click("nodeSheetConfirm");
        f.ops->settle();
        EXPECT_EQ(w.text("nodeSheetError"), "保存失败: 端口已被占用");
        w.shot("nodes-edit-error", size);
        w.click("nodeSheetCancel");
    }
}

// The shell's rows for administrators push each screen over the window and
// take it away when it asks to leave.
TEST(AdminScreens, ShellRowsPushEachScreenAndItsBackButtonLeaves) {
    Fixture f;
    screens::TalkTabScreens talkTab;
    talkTab.setAdminScreens(f.screens.nodesSlot(), f.screens.usersSlot(), f.screens.registrationsSlot());
    f.ops->users = {adminTestUser(5, "13800000005", "", "BG5ABC")};
    ScreenWindow w({390, 844, "phone"},
                   " AdminEntries { anchors { left: parent.left; right: parent.right } screens: w.props }\n",
                   {{"source", QString()}, {"props", talkTab.adminScreens()}});
    ASSERT_TRUE(w.window);
    ASSERT_TRUE(w.shows("adminRow_nodes"));
    ASSERT_TRUE(w.shows("adminRow_registrations"));
    w.click("adminRow_users");
    f.ops->settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.shows("userCard_5"); }, 2000));
    EXPECT_EQ(f.ops->takeCalls(), QStringList{"getUserList"});
    w.shot("shell-users", {390, 844, "phone"});
    w.click("adminBack");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.shows("userCard_5") && !w.shows("adminScreen"); }, 2000));
    w.click("adminRow_registrations");
    f.ops->settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.shows("registrationsEmpty"); }, 2000));
}

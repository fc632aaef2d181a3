#include <gtest/gtest.h>

#include <QVariantMap>

#include "Veltrano/App/ViewModelActions.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/PTTViewModelTestAccess.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;
using test::runTask;

namespace {

PttGroup loadedGroup(int64_t id, const QString& name, int64_t type) {
    PttGroup g = PttGroup::make(id, name, type, QStringLiteral("备注"));
    g.memberCount = 12;
    g.onlineCount = 3;
    g.password = QStringLiteral("room-secret");
    return g;
}

class ViewModelActionsTest : public test::ViewModelFixture {
protected:
    void SetUp() override {
        platform->groups = {loadedGroup(1, QStringLiteral("本地群组"), 0), loadedGroup(2, QStringLiteral("应急频道"), 4)};
        start();
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
    }
};

}  // namespace

// The screens read groups as maps and hand them back; the join is made with
// the loaded record, numbers from QML arriving as doubles included.
TEST_F(ViewModelActionsTest, GroupsReachTheScreensAsMapsAndComeBackAsTheLoadedRecords) {
    ViewModelActions actions(*vm);
    ASSERT_TRUE(runTask(actions.loadGroups()).succeeded());
    const QVariantList groups = vm->property("groups").toList();
    ASSERT_EQ(groups.size(), 2);
    const QVariantMap second = groups[1].toMap();
    EXPECT_EQ(second.value("id").toLongLong(), 2);
    EXPECT_EQ(second.value("name").toString(), "应急频道");
    EXPECT_EQ(second.value("type").toLongLong(), 4);
    EXPECT_EQ(second.value("onlineCount").toLongLong(), 3);
    EXPECT_FALSE(second.contains("password"));
    EXPECT_FALSE(vm->property("currentGroup").isValid());

    QVariantMap fromQml{{"id", 2.0}, {"name", "应急频道"}, {"type", 4.0}};
    ASSERT_TRUE(runTask(actions.joinGroup(fromQml)).succeeded());
    EXPECT_EQ(platform->joins, (std::vector<int64_t>{2}));
    ASSERT_TRUE(vm->currentGroup());
    EXPECT_EQ(*vm->currentGroup(), platform->groups[1]);  // the loaded record, password and all
    EXPECT_EQ(vm->property("currentGroup").toMap().value("name").toString(), "应急频道");
}

TEST_F(ViewModelActionsTest, AJoinThatFailsOrNamesNoGroupFailsThroughItsTask) {
    ViewModelActions actions(*vm);
    platform->joinAnswer = false;
    const auto refused = runTask(actions.joinGroup(QVariantMap{{"id", 1}}));
    EXPECT_TRUE(refused.errorAs<PTTViewModelError>());
    platform->joinAnswer = true;
    for (const QVariant& bad : {QVariant(), QVariant(QVariantMap{{"name", "无号"}}), QVariant(QVariantMap{{"id", 1.5}}),
                                QVariant(QVariantMap{{"id", "1"}})}) {
        const auto outcome = runTask(actions.joinGroup(bad));
        EXPECT_TRUE(outcome.errorAs<PTTViewModelError>()) << bad.toString().toStdString();
    }
    EXPECT_EQ(platform->joins, (std::vector<int64_t>{1}));
    EXPECT_FALSE(vm->currentGroup());
}

// Picking a server: "https://" + host, unless the app was started with a
// platform of that host, which is then where the login goes.
TEST_F(ViewModelActionsTest, APickedServerLogsInAtTheGivenPlatformOfItsHostOnly) {
    const QVariantMap local{{"id", "127.0.0.1:40000"}, {"name", "本地"}, {"host", "127.0.0.1"}, {"port", "40000"},
                            {"online", 0},           {"total", 2},      {"isCustom", false}};
    const QVariantMap other{{"id", "kzv.example.org:60050"}, {"name", "远端"}, {"host", "kzv.example.org"},
                            {"port", "60050"},             {"online", 0},    {"total", 0}, {"isCustom", false}};
    struct Case {
        QString origin;
        QVariantMap server;
        QString url;
    };
    const Case cases[] = {
        {QString(), local, "https://127.0.0.1"},
        {"http://127.0.0.1:8123", local, "http://127.0.0.1:8123"},
        {"http://127.0.0.1:8123/", local, "http://127.0.0.1:8123"},
        {"http://127.0.0.1:8123", other, "https://kzv.example.org"},
        {"ftp://127.0.0.1", local, "https://127.0.0.1"},
    };
    for (const Case& c : cases) {
        ViewModelActions actions(*vm, c.origin);
        actions.selectPlatformServer(c.server);
        EXPECT_EQ(vm->serverUrl(), c.url) << c.origin.toStdString();
        EXPECT_EQ(vm->serverHost(), c.server.value("host").toString());
        EXPECT_EQ(vm->serverPort(), c.server.value("port").toString().toUShort());
        EXPECT_EQ(vm->servers()->selectedPlatformServerValue().toMap().value("id"), c.server.value("id"));
    }
}

TEST_F(ViewModelActionsTest, TheAlertFlagAndTheLoginErrorFollowTheScreens) {
    ViewModelActions actions(*vm);
    vm->handleTokenExpired();
    ASSERT_TRUE(vm->showTokenExpiredAlert());
    actions.setShowTokenExpiredAlert(false);
    EXPECT_FALSE(vm->showTokenExpiredAlert());

    vm->setServerUrl(QString());
    ASSERT_TRUE(runTask(actions.login()).succeeded());
    EXPECT_EQ(vm->loginErrorText(), "请输入服务器地址");
    actions.setLoginError(QString());
    EXPECT_FALSE(vm->loginError());
}

TEST_F(ViewModelActionsTest, TheBridgeSettingsReachTheScreensWithoutSecrets) {
    DMRBridgeConfig config;
    config.talkgroup = 46025;
    config.password = QStringLiteral("hotspot-secret");
    config.deviceToken = QStringLiteral("device-token");
    vm->setDmrBridgeConfig(config);
    const QVariantMap shown = vm->property("dmrBridgeConfig").toMap();
    EXPECT_EQ(shown.value("talkgroup").toInt(), 46025);
    for (const QVariant& value : shown) {
        EXPECT_NE(value.toString(), "hotspot-secret");
        EXPECT_NE(value.toString(), "device-token");
    }
}

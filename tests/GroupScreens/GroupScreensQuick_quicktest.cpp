// The group screens' QML over their models, in offscreen windows at phone
// and desktop size: each state loads without a QML warning and is saved as
// a picture to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include "GroupScreens/GroupScreensFixture.h"
#include "Veltrano/GroupScreens/GroupDetailModel.h"
#include "Veltrano/GroupScreens/GroupScreensQml.h"
#include "Veltrano/GroupScreens/GroupSheets.h"
#include "Veltrano/Screens/ScreenEngine.h"

using namespace ptt;
using namespace ptt::groups;
using namespace ptt::test;

namespace {

class GroupScreensQuick : public GroupScreensFixture {
protected:
    void SetUp() override {
        QJsonObject car{{"id", 42}, {"callsign", "BG7ABC"}, {"ssid", 7}, {"name", "车台"}, {"status", 1},
                        {"group_id", 1}, {"dev_model", 10}, {"rf_type", 5}, {"priority", 100}, {"dmrid", 4601234},
                        {"qth", "深圳"}, {"is_online", true}, {"last_voice_end_time", "2026-12-14T08:05:00.000Z"}};
        startWith(QJsonArray{groupJson(1, "公共大厅", 0, 3, 12), groupJson(2, "深圳中继互联一个很长很长的群组名称", 1, 0, 8),
                             groupJson(7, "周末会议", 7, 2, 5), groupJson(8, "空会议室", 7, 0, 4),
                             groupJson(10, "全双工房间", 10, 0, 3), groupJson(5, "车友会", 6, 0, 2)},
                  {car,
                   QJsonObject{{"id", 43}, {"callsign", "BG7ABC"}, {"ssid", 1}, {"group_id", 1}, {"status", 2},
                               {"dev_model", 102}, {"is_online", true}},
                   QJsonObject{{"id", 44}, {"callsign", "BA1ZZZ"}, {"ssid", 9}, {"name", "家里"}, {"group_id", 1},
                               {"status", 0}, {"dev_model", 200}, {"is_online", false}},
                   QJsonObject{{"id", 45}, {"callsign", "BG5ME"}, {"ssid", 7}, {"name", "我的手机"}, {"group_id", 2},
                               {"status", 0}, {"dev_model", 5}, {"is_online", true}}});
        vm->setCurrentGroup(vm->groups()[2]);
        screens::registerScreenTypes();
        registerGroupScreenTypes();
    }

    // Renders the tab in its present state at both sizes.
    void shoot(const QString& name) {
        const QString shots = QStringLiteral(SCREENSHOT_DIR);
        QDir().mkpath(shots);
        for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
            QQuickView view;
            screens::addModuleImportPath(*view.engine());
            view.setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(tab.get()))}});
            view.setResizeMode(QQuickView::SizeRootObjectToView);
            view.resize(size);
            view.setSource(GroupScreens::tabViewUrl());
            ASSERT_EQ(view.status(), QQuickView::Ready) << name.toStdString();
            view.show();
            pumpUntil([] { return false; }, std::chrono::milliseconds(150));
            const QString file = QStringLiteral("%1/groups-%2-%3x%4.png").arg(shots, name).arg(size.width()).arg(size.height());
            EXPECT_TRUE(screens::saveWindowImage(view, file)) << file.toStdString();
        }
    }
};

TEST_F(GroupScreensQuick, TheTabForAnAdministratorAndForOthers) {
    shoot(QStringLiteral("tab-admin"));
    PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7, false);
    shoot(QStringLiteral("tab-user"));
    tab->setSearchText(QStringLiteral("会议"));
    shoot(QStringLiteral("tab-search"));
}

TEST_F(GroupScreensQuick, TheDetailWithDevicesOnlineAndOffline) {
    GroupDetailModel& d = openDetail(1);
    d.setMyDevicesExpanded(true);
    shoot(QStringLiteral("detail"));
}

// A failed action leaves the list under its note; a failed load shows the
// retry view instead of the list.
TEST_F(GroupScreensQuick, TheDetailsTwoKindsOfFailure) {
    GroupDetailModel& d = openDetail(1);
    table.setHttpFailure(QStringLiteral("/device/update"), 401);
    d.toggleMuteTransmit(42);
    ASSERT_TRUE(pumpUntil([&] { return !d.isOperating() && !d.actionError().isEmpty(); }));
    shoot(QStringLiteral("detail-action-failed"));
    table.setHttpFailure(QStringLiteral("/device/db/list"), 401);
    d.dismissActionError();
    d.loadDevices();
    ASSERT_TRUE(pumpUntil([&] { return d.failureShown(); }));
    shoot(QStringLiteral("detail-load-failed"));
}

TEST_F(GroupScreensQuick, EachSheet) {
    tab->openCreateForm();
    shoot(QStringLiteral("sheet-create"));
    tab->closeCreateForm();
    GroupDetailModel& d = openDetail(1);
    d.openGroupEdit();
    shoot(QStringLiteral("sheet-group-edit"));
    d.openDeviceEdit(42);
    qobject_cast<DeviceEditForm*>(d.deviceEdit())->setDmrid(QStringLiteral("46x"));
    shoot(QStringLiteral("sheet-device"));
    d.openATConsole(42);
    auto* console = qobject_cast<ATConsole*>(d.atConsole());
    peer.queueReply(QStringLiteral("/device/at"), PeerReply::success(QJsonObject{{"response", "KZV-7100 V2.3.1"}}));
    peer.queueReply(QStringLiteral("/device/at"), PeerReply::statusOnly(401));
    for (const char* c : {"AT+VER", "AT+RESET"}) {
        const qsizetype before = console->history().size();
        console->setCommand(QString::fromLatin1(c));
        console->send();
        ASSERT_TRUE(pumpUntil([&] { return console->history().size() == before + 1; }));
    }
    shoot(QStringLiteral("sheet-at"));
}

}  // namespace

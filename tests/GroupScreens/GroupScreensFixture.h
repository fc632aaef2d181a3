/*
 * Sets up a view model that talks over HTTP to an in-process peer, so that tests can check both
 * the requests sent and the state they lead to. A test calls startWith first, which logs in, fills
 * the device table, builds the view model and then the groups tab; openDetail works on that tab.
 * Answers are changed through the peer or the table, and requests are read back from the peer.
 */
#pragma once

// The view model over the real platform client, logged in at the loopback
// platform whose device paths keep a table, with the groups loaded.

#include <QJsonArray>

#include "Veltrano/App/Adapters/PttPlatformClient.h"
#include "Veltrano/GroupScreens/GroupDetailModel.h"
#include "Veltrano/GroupScreens/GroupsTabModel.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/qt/PTTViewModelTestAccess.h"
#include "support/qt/PlatformDeviceTable.h"
#include "support/qt/PlatformTestPeer.h"
#include "support/qt/TaskRunner.h"

namespace ptt::test {

inline QJsonObject groupJson(int id, const QString& name, int type, int online, int total) {
    return {{"id", id}, {"name", name}, {"type", type}, {"online_dev_number", online}, {"total_dev_number", total}};
}
// Lets tests pass plain literals, including Chinese names, which are decoded as UTF-8.
inline QJsonObject groupJson(int id, const char* name, int type, int online, int total) {
    return groupJson(id, QString::fromUtf8(name), type, online, total);
}

class GroupScreensFixture : public ViewModelFixture {
protected:
    PlatformTestPeer peer;
    // The table is built on the peer, so the peer must stay declared before it.
    PlatformDeviceTable table{peer};
    std::shared_ptr<PttApiService> api = std::make_shared<PttApiService>();
    std::unique_ptr<groups::GroupsTabModel> tab;

    // Logs in as the administrator BG5ME-7 with these groups and devices.
    void startWith(const QJsonArray& groups, const QList<QJsonObject>& devices) {
        ASSERT_TRUE(peer.isListening());
        peer.setReply(QStringLiteral("/user/login"), PeerReply::success(QJsonObject{{"token", "t"}}));
        api->setServerUrl(peer.origin());
        // The login goes through the same service object that the platform client gets below, so
        // the view model's requests run in that session.
        ASSERT_TRUE(runTask(api->login(QStringLiteral("u"), QStringLiteral("p"))).succeeded());
        peer.setReply(QStringLiteral("/group/list/mini"), PeerReply::success(groups));
        for (const QJsonObject& d : devices) table.put(d);
        AppServices s = services();
        s.platform = std::make_shared<PttPlatformClient>(api);
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
        PTTViewModelTestAccess::setAdmin(*vm, true);
        runTask(vm->loadGroups());
        ASSERT_EQ(vm->groups().size(), groups.size());
        tab = std::make_unique<groups::GroupsTabModel>(*vm);
    }
    // The tab was built over the view model, so it is destroyed while that still exists.
    void TearDown() override { tab.reset(); }

    // Opens a group's detail and waits for its first load.
    groups::GroupDetailModel& openDetail(int id) {
        tab->openDetail(id);
        groups::GroupDetailModel* detail = tab->detailModel();
        // This is EXPECT because ASSERT needs a function returning void. The returned model
        // belongs to the tab and goes when the detail closes.
        EXPECT_TRUE(pumpUntil([&] { return !detail->isLoading(); }));
        return *detail;
    }
};

}  // namespace ptt::test

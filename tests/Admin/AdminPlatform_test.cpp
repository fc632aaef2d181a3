// The administration models over the real platform client against the
// loopback platform: what each action sends (bodies compared as parsed JSON)
// and how the lists take the platform's failures.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTest>

#include "Veltrano/Admin/AdminOperations.h"
#include "Veltrano/Admin/RegistrationReview.h"
#include "Veltrano/Admin/ServerNodeAdmin.h"
#include "Veltrano/Admin/UserManagement.h"
#include "support/qt/PlatformAdminScript.h"
#include "support/qt/PlatformTestPeer.h"
#include "support/qt/PttApiTestSupport.h"

using namespace ptt;
using namespace ptt::adminui;
using namespace ptt::test;

namespace {

const char* const kUserRow = R"({"id":42,"name":"张三","phone":"13800000000","callsign":"BG0AAA",
    "roles":["user","ham"],"create_time":"2024-01-02 03:04:05","sex":1,"status":1,"group_id":12,
    "dmrid":"4601234","mdcid":"0A1","alarm_msg":true})";
const char* const kAdminRow = R"({"id":43,"phone":"13800000001","roles":["admin"],"status":0})";

const char* const kNodeRow = R"({"id":3,"name":"华东节点","server_type":2,"ip_addr":"10.0.0.8",
    "dns_name":"east.example.org","udp_port":"60051","cpu_type":4,"mem_size":8192,"input_rate":100,
    "output_rate":200,"netcard":"eth0","ip_type":1,"join_key":"jk-1","ower_id":77,"ower_callsign":"BG0OWN",
    "status":1,"is_online":true,"note":"机房A"})";
// Every key the platform keeps for this node, as an update writes it back.
const char* const kNodeBody = R"({"id":3,"name":"华东节点","server_type":2,"udp_port":"60051","status":1,
    "cpu_type":4,"mem_size":8192,"input_rate":100,"output_rate":200,"ip_type":1,"ip_addr":"10.0.0.8",
    "dns_name":"east.example.org","note":"机房A","netcard":"eth0","join_key":"jk-1","ower_id":77,
    "ower_callsign":"BG0OWN"})";

bool settled(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 10000);
}

class AdminPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isListening());
        api.setServerUrl(peer.origin());
        api.replaceToken(QStringLiteral("tok-admin-77"));
        for (const QString& path : adminPaths()) peer.setReply(path, PeerReply::success());
        peer.setReply("/user/list", listReply(RowShape::itemsArray, QJsonArray{jsonObject(kUserRow), jsonObject(kAdminRow)}));
        peer.setReply("/server/list", listReply(RowShape::dataArray, QJsonArray{jsonObject(kNodeRow)}));
        peer.setReply("/user/reg/list",
                      listReply(RowShape::itemsObject, QJsonArray{QJsonObject{{"id", 5}, {"callsign", "BG5REG"}}}));
    }

    // The body the path received last, as compact sorted JSON.
    std::string sent(const QString& path) const { return compactJson(lastJsonBody(peer, path)); }
    static std::string json(const char* text) { return compactJson(jsonObject(text)); }
    bool received(const QString& path, int count = 1) const {
        return settled([&] { return peer.requests(path).size() >= count; });
    }

    PlatformTestPeer peer;
    PttApiProbe api;
    PlatformAdminOperations operations{api};
};

}  // namespace

TEST_F(AdminPlatform, UserAddEditSwitchAndDelete) {
    UserListModel list(operations);
    list.show();
    ASSERT_TRUE(settled([&] { return !list.isLoading(); }));
    ASSERT_EQ(list.rowCount(), 2);
    EXPECT_EQ(list.users().front().id, 43) << "newest first";
    UserEditForm& form = *list.form();

    list.openAdd();
    form.setPhone(" 13900000009 ");
    form.setPassword("pw 9");
    form.setName(" 李四 ");
    form.setCallsign(" bg9new ");
    form.save();
    ASSERT_TRUE(received("/user/create"));
    EXPECT_EQ(sent("/user/create"), json(R"({"phone":"13900000009","password":"pw 9","name":"李四",
        "callsign":"BG9NEW","roles":["ham"],"status":1})"));
    ASSERT_TRUE(settled([&] { return !form.isOpen() && peer.requests("/user/list").size() == 2; }));

    list.openEdit(42);
    form.setCallsign(" bg0zzz\t");
    form.setName("");
    form.setIsAdmin(true);
    form.save();
    ASSERT_TRUE(received("/user/update"));
    // The account as read, with the form's fields over it; the radio ids and
    // the password stay the platform's.
    EXPECT_EQ(sent("/user/update"), json(R"({"id":42,"name":"","phone":"13800000000","callsign":"BG0ZZZ",
        "roles":["admin"],"sex":1,"status":1,"group_id":12,"dmrid":"4601234","mdcid":"0A1","alarm_msg":true})"));
    ASSERT_TRUE(settled([&] { return !form.isOpen() && !list.isLoading(); }));

    list.setUserEnabled(43, true);
    ASSERT_TRUE(received("/user/update", 2));
    EXPECT_EQ(sent("/user/update"), json(R"({"id":43,"name":"","phone":"13800000001","callsign":"",
        "roles":["admin"],"sex":0,"status":1,"group_id":0,"alarm_msg":false})"));
    ASSERT_TRUE(settled([&] { return peer.requests("/user/list").size() == 4 && !list.isLoading(); }));

    const qsizetype loads = peer.requests("/user/list").size();
    list.askDelete(42);
    list.confirmDelete();
    ASSERT_TRUE(received("/user/delete"));
    EXPECT_EQ(sent("/user/delete"), json(R"({"id":42})"));
    ASSERT_TRUE(settled([&] { return list.rowCount() == 1; }));
    QTest::qWait(50);
    EXPECT_EQ(peer.requests("/user/list").size(), loads) << "a deletion does not reload";
    EXPECT_EQ(list.errorMessage(), "");
}

TEST_F(AdminPlatform, UserFailuresShowThePlatformsWords) {
    peer.setReply("/user/update", PeerReply::envelope(50001, QJsonValue::Undefined, "账号已锁定"));
    peer.setReply("/user/delete", PeerReply::envelope(50001));
    UserListModel list(operations);
    list.show();
    ASSERT_TRUE(settled([&] { return !list.isLoading(); }));
    list.setUserEnabled(42, false);
    EXPECT_FALSE(list.switchOn(42));
    ASSERT_TRUE(settled([&] { return !list.errorMessage().isEmpty(); }));
    EXPECT_EQ(list.errorMessage(), "更新状态失败: 账号已锁定");
    EXPECT_TRUE(list.switchOn(42)) << "the switch is set back";

    list.askDelete(42);
    list.confirmDelete();
    ASSERT_TRUE(settled([&] { return list.errorMessage().startsWith("删除失败"); }));
    EXPECT_EQ(list.errorMessage(), "删除失败: 删除用户失败");
    EXPECT_EQ(list.rowCount(), 2);

    peer.setReply("/user/list", PeerReply::statusOnly(500));
    list.load();
    ASSERT_TRUE(settled([&] { return !list.isLoading(); }));
    EXPECT_EQ(list.errorMessage(), "加载失败: 网络请求失败");
    EXPECT_EQ(list.rowCount(), 2);
}

TEST_F(AdminPlatform, RegistrationApproveRejectAndDelete) {
    RegistrationListModel list(operations, nullptr);
    list.show();
    ASSERT_TRUE(settled([&] { return !list.isLoading(); }));
    ASSERT_EQ(list.rowCount(), 1);
    RegistrationReviewForm& review = *list.review();

    list.openReview(5);
    review.setNote("资料齐全");
    review.approve();
    ASSERT_TRUE(received("/user/reg/update"));
    EXPECT_EQ(sent("/user/reg/update"), json(R"({"id":5,"status":2,"note":"资料齐全"})"));
    ASSERT_TRUE(settled([&] { return !review.isOpen() && peer.requests("/user/reg/list").size() == 2; }));

    list.openReview(5);
    review.reject();
    ASSERT_TRUE(received("/user/reg/update", 2));
    EXPECT_EQ(sent("/user/reg/update"), json(R"({"id":5,"status":1})"));
    ASSERT_TRUE(settled([&] { return !review.isOpen() && !list.isLoading(); }));

    list.deleteRegistration(5);
    ASSERT_TRUE(received("/user/reg/delete"));
    EXPECT_EQ(sent("/user/reg/delete"), json(R"({"id":5})"));
    ASSERT_TRUE(settled([&] { return peer.requests("/user/reg/list").size() == 4; }));
}

TEST_F(AdminPlatform, NodeToggleCreateAndEditBodies) {
    ServerNodeListModel list(operations);
    list.show();
    ASSERT_TRUE(settled([&] { return !list.isLoading(); }));
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(sent("/server/list"), "{}") << "the whole list; the search is local";

    list.toggleStatus(3);
    ASSERT_TRUE(received("/server/update"));
    QJsonObject flipped = jsonObject(kNodeBody);
    flipped["status"] = 2;
    EXPECT_EQ(lastJsonBody(peer, "/server/update").size(), 17);
    EXPECT_EQ(sent("/server/update"), compactJson(flipped));
    ASSERT_TRUE(settled([&] { return peer.requests("/server/list").size() == 2 && !list.isLoading(); }));

    ServerNodeEditForm& form = *list.form();
    list.openAdd();
    form.setName("新节点");
    form.setDnsName(" n.example.org ");
    form.save();
    ASSERT_TRUE(received("/server/create"));
    EXPECT_EQ(sent("/server/create"),
              json(R"({"name":"新节点","server_type":1,"dns_name":"n.example.org","udp_port":"60050","status":1})"));
    ASSERT_TRUE(settled([&] { return !form.isOpen() && !list.isLoading(); }));

    list.openEdit(3);
    form.setIpAddr(" ");
    form.setUdpPort("");
    form.setNote("");
    form.setName("华东二号");
    form.save();
    ASSERT_TRUE(received("/server/update", 2));
    QJsonObject kept = jsonObject(kNodeBody);
    kept["name"] = "华东二号";
    EXPECT_EQ(sent("/server/update"), compactJson(kept)) << "emptied fields keep the node's values";
    ASSERT_TRUE(settled([&] { return !form.isOpen(); }));
}

TEST_F(AdminPlatform, NodeLoadFailureAlertsOnlyOverAnEmptyList) {
    peer.setReply("/server/list", PeerReply::statusOnly(502));
    ServerNodeListModel list(operations);
    list.show();
    ASSERT_TRUE(settled([&] { return !list.isLoading(); }));
    EXPECT_EQ(list.errorMessage(), "加载失败: 网络请求失败");
    EXPECT_EQ(list.body(), "empty");
    list.dismissError();

    peer.setReply("/server/list", listReply(RowShape::itemsObject, QJsonArray{jsonObject(kNodeRow)}));
    list.load();
    ASSERT_TRUE(settled([&] { return list.rowCount() == 1; }));
    peer.setReply("/server/list", PeerReply::statusOnly(502));
    list.load();
    ASSERT_TRUE(settled([&] { return !list.isLoading(); }));
    EXPECT_EQ(list.errorMessage(), "");
    EXPECT_EQ(list.rowCount(), 1);
}

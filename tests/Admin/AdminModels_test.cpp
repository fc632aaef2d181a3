// The administration models over scripted platform operations: what each
// list shows after loads, switches and deletions (and after their failures),
// and what the forms send, refuse and keep.
#include <gtest/gtest.h>

#include <QUrl>

#include <vector>

#include "Admin/AdminRecords.h"
#include "Admin/FakeAdminOperations.h"
#include "Veltrano/Admin/RegistrationReview.h"
#include "Veltrano/Admin/ServerNodeAdmin.h"
#include "Veltrano/Admin/UserManagement.h"

using namespace ptt;
using namespace ptt::adminui;
using namespace ptt::test;

namespace {

const PttApiError kRefused = PttApiError::serverError(QStringLiteral("权限不足"));

QList<int64_t> ids(const QList<PttUser>& users) {
    QList<int64_t> out;
    for (const PttUser& u : users) out.append(u.id);
    return out;
}

class UserModels : public ::testing::Test {
protected:
    void SetUp() override {
        ops.users = {adminTestUser(4, "13800000004", "", "BG4DDD", {"ham"}, 1),
                     adminTestUser(11, "13800000011", "管理员甲", "BA1ADM", {"admin"}, 1),
                     adminTestUser(7, "13800000007", "Li Si", "", {"user"}, 0)};
        list.show();
        ops.settle();
        ops.takeCalls();
    }

    FakeAdminOperations ops;
    UserListModel list{ops};
};

}  // namespace

TEST_F(UserModels, LoadSortsNewestFirstAndSearchFiltersTheLoadedList) {
    EXPECT_EQ(ids(list.users()), (QList<int64_t>{11, 7, 4}));
    EXPECT_EQ(list.body(), "list");
    EXPECT_EQ(list.rowCount(), 3);
    list.setSearchText("li");
    EXPECT_EQ(ids(list.shownUsers()), QList<int64_t>{7});
    EXPECT_TRUE(ops.calls.isEmpty()) << "searching is local";
    // Showing the screen again starts over: no search, an empty list, a load.
    list.show();
    EXPECT_EQ(list.searchText(), "");
    EXPECT_EQ(list.body(), "loading");
    ops.settle();
    EXPECT_EQ(list.rowCount(), 3);
}

TEST_F(UserModels, FailedLoadKeepsTheListAndSaysWhy) {
    ops.failNext("getUserList", PttApiError::networkError());
    list.load();
    EXPECT_TRUE(list.isLoading());
    EXPECT_EQ(list.body(), "loading");
    ops.settle();
    EXPECT_EQ(list.errorMessage(), "加载失败: 网络请求失败");
    EXPECT_EQ(ids(list.users()), (QList<int64_t>{11, 7, 4}));
    EXPECT_EQ(list.body(), "list");
    // An empty platform list: the empty state; the next load clears the text.
    ops.users.clear();
    list.load();
    EXPECT_EQ(list.errorMessage(), "");
    ops.settle();
    EXPECT_EQ(list.body(), "empty");
}

TEST_F(UserModels, StatusSwitchShowsTheChoiceReloadsOnSuccessAndSetsBackOnFailure) {
    ops.hold = true;
    list.setUserEnabled(4, false);
    EXPECT_FALSE(list.switchOn(4)) << "the card shows the choice at once";
    ops.settle();
    EXPECT_EQ(ops.takeCalls(), (QStringList{"setUserEnabled id=4 off", "getUserList"}));
    // The platform still says enabled: after the reload the switch follows it.
    EXPECT_TRUE(list.switchOn(4));

    ops.failNext("setUserEnabled", kRefused);
    list.setUserEnabled(7, true);
    EXPECT_TRUE(list.switchOn(7));
    ops.settle();
    EXPECT_FALSE(list.switchOn(7)) << "set back to the platform's state";
    EXPECT_EQ(list.errorMessage(), "更新状态失败: 权限不足");
    EXPECT_EQ(ops.takeCalls(), QStringList{"setUserEnabled id=7 on"});
}

TEST_F(UserModels, DeleteAsksByDisplayNameRemovesWithoutReloadAndKeepsOnFailure) {
    list.askDelete(7);
    EXPECT_TRUE(list.showDeleteAlert());
    EXPECT_EQ(list.deleteMessage(), "确定要删除用户 Li Si 吗？");
    list.cancelDelete();
    EXPECT_FALSE(list.showDeleteAlert());
    ops.settle();
    EXPECT_TRUE(ops.calls.isEmpty());

    ops.failNext("deleteUser", PttApiError::serverError(QStringLiteral("删除用户失败")));
    list.askDelete(7);
    list.confirmDelete();
    ops.settle();
    EXPECT_EQ(list.errorMessage(), "删除失败: 删除用户失败");
    EXPECT_EQ(ids(list.users()), (QList<int64_t>{11, 7, 4}));

    list.askDelete(11);
    list.confirmDelete();
    ops.settle();
    EXPECT_EQ(ops.takeCalls(), (QStringList{"deleteUser id=7", "deleteUser id=11"}));
    EXPECT_EQ(ids(list.users()), (QList<int64_t>{7, 4}));
    EXPECT_EQ(list.errorMessage(), "删除失败: 删除用户失败") << "only a load clears the text";
}

TEST_F(UserModels, FormValidityByMode) {
    UserEditForm& form = *list.form();
    const struct {
        bool edit;
        const char* phone;
        const char* password;
        bool valid;
    } cases[] = {
        {false, "138", "pw", true},    {false, " \t138 ", "pw", true}, {false, "138", "", false},
        {false, " \t ", "pw", false},  {false, "138", " ", true},     {true, "138", "", true},
        {true, "   ", "new", false},   {true, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.edit ? "edit " : "add ") + c.phone + "/" + c.password);
        if (c.edit) list.openEdit(4); else list.openAdd();
        form.setPhone(QString::fromUtf8(c.phone));
        form.setPassword(QString::fromUtf8(c.password));
        EXPECT_EQ(form.canSave(), c.valid);
    }
}

TEST_F(UserModels, FormSendsTrimmedUpperCasedValuesAndOneRole) {
    UserEditForm& form = *list.form();
    list.openAdd();
    EXPECT_EQ(form.title(), "添加用户");
    EXPECT_EQ(form.passwordPlaceholder(), "密码");
    form.setPhone(" 13900000001\t");
    form.setPassword(" pw 1 ");
    form.setCallsign("  bg0xyz ");
    form.setIsAdmin(true);
    form.save();
    EXPECT_TRUE(form.isLoading());
    EXPECT_FALSE(form.canSave());
    ops.settle();
    EXPECT_FALSE(form.isOpen());
    EXPECT_EQ(ops.takeCalls(), (QStringList{"addUser phone=[13900000001] password=[ pw 1 ] name=- callsign=[BG0XYZ] roles=admin",
                                            "getUserList"}));

    list.openEdit(11);
    EXPECT_EQ(form.title(), "编辑用户");
    EXPECT_EQ(form.passwordPlaceholder(), "新密码（留空不修改）");
    EXPECT_EQ(form.phone(), "13800000011");
    EXPECT_EQ(form.name(), "管理员甲");
    EXPECT_TRUE(form.isAdmin());
    EXPECT_EQ(form.password(), "");
    form.setName(" ");
    form.setCallsign("");
    form.setIsAdmin(false);
    form.save();
    ops.settle();
    EXPECT_EQ(ops.takeCalls(),
              (QStringList{"updateUser id=11 phone=[13800000011] password=- name=[] callsign=[] roles=ham dmrid=- mdcid=-",
                           "getUserList"}));
}

TEST_F(UserModels, FailedSaveKeepsTheSheetAndNoPasswordOutlivesIt) {
    UserEditForm& form = *list.form();
    const QString password = QStringLiteral("s3cret-Pw!");
    list.openAdd();
    form.setPhone("13900000002");
    form.setPassword(password);
    ops.failNext("addUser", PttApiError::networkError());
    form.save();
    ops.settle();
    EXPECT_TRUE(form.isOpen());
    EXPECT_EQ(form.errorMessage(), "保存失败: 网络请求失败");
    EXPECT_FALSE(form.errorMessage().contains(password));
    EXPECT_EQ(form.password(), password) << "the input stays for another try";
    EXPECT_TRUE(form.canSave());
    EXPECT_EQ(ops.takeCalls().size(), 1) << "no reload after a failure";

    form.close();
    EXPECT_EQ(form.password(), "");
    EXPECT_EQ(form.phone(), "");
    EXPECT_EQ(form.errorMessage(), "");

    // A save that ends after its sheet was closed and another opened reloads
    // the list but leaves the new sheet alone.
    ops.hold = true;
    list.openAdd();
    form.setPhone("13900000003");
    form.setPassword(password);
    form.save();
    form.close();
    list.openEdit(4);
    ops.settle();
    EXPECT_TRUE(form.isOpen());
    EXPECT_TRUE(form.isEditing());
    EXPECT_EQ(ops.takeCalls().last(), "getUserList");
}

TEST(RegistrationModels, ListReviewAndDelete) {
    FakeAdminOperations ops;
    std::vector<QUrl> opened;
    RegistrationListModel list(ops, [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    ops.registrations = {adminTestRegistration(3, "BG3CCC", 0, QStringLiteral(""), QStringLiteral("2024-03-01")),
                         adminTestRegistration(8, "BG8HHH", 2),
                         adminTestRegistration(5, "", 7, QStringLiteral("请尽快"), std::nullopt,
                                               QStringLiteral("file:///etc/passwd"))};
    list.show();
    EXPECT_EQ(list.body(), "loading");
    ops.settle();
    ASSERT_EQ(list.rowCount(), 3);
    QStringList rows;
    for (int i = 0; i < list.rowCount(); ++i) {
        const QModelIndex at = list.index(i);
        rows << list.data(at, RegistrationListModel::StationLabelRole).toString() + " " +
                    list.data(at, RegistrationListModel::StatusTextRole).toString() + " " +
                    (list.data(at, RegistrationListModel::ReviewableRole).toBool() ? "审核" : "-");
    }
    EXPECT_EQ(rows, (QStringList{"BG8HHH-106 已通过 -", "-106 已拒绝 -", "BG3CCC-106 待审核 审核"}));

    RegistrationReviewForm& review = *list.review();
    list.openReview(8);
    EXPECT_FALSE(review.isOpen()) << "only pending requests are reviewed";
    list.openReview(3);
    ASSERT_TRUE(review.isOpen());
    EXPECT_EQ(review.stationLabel(), "BG3CCC-106");
    EXPECT_FALSE(review.hasImage());
    ops.takeCalls();

    ops.failNext("reviewRegistration", PttApiError::serverError(QStringLiteral("审核失败")));
    review.setNote("  ");
    ops.hold = true;
    review.reject();
    EXPECT_TRUE(review.isLoading());
    ops.settle();
    EXPECT_FALSE(review.isLoading());
    EXPECT_TRUE(review.isOpen());
    EXPECT_EQ(review.errorMessage(), "操作失败: 审核失败");
    EXPECT_EQ(review.note(), "  ");
    review.setNote("");
    review.approve();
    ops.settle();
    EXPECT_FALSE(review.isOpen());
    EXPECT_EQ(ops.takeCalls(), (QStringList{"reviewRegistration id=3 status=1 note=[  ]",
                                            "reviewRegistration id=3 status=2 note=-", "getRegistrationList"}));

    ops.failNext("deleteRegistration", PttApiError::networkError());
    list.deleteRegistration(5);
    ops.settle();
    EXPECT_EQ(list.errorMessage(), "删除失败: 网络请求失败");
    EXPECT_EQ(list.rowCount(), 3);
    list.deleteRegistration(5);
    ops.settle();
    EXPECT_EQ(ops.takeCalls(), (QStringList{"deleteRegistration id=5", "deleteRegistration id=5", "getRegistrationList"}));
    EXPECT_EQ(list.errorMessage(), "") << "the reload clears the text";
}

TEST(RegistrationModels, LicencePictureOpensOnlyWebAddresses) {
    FakeAdminOperations ops;
    std::vector<QUrl> opened;
    RegistrationListModel list(ops, [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    ops.registrations = {adminTestRegistration(1, "A", 0, std::nullopt, std::nullopt, QStringLiteral("file:///etc/passwd")),
                         adminTestRegistration(2, "B", 0, std::nullopt, std::nullopt,
                                               QStringLiteral("https://img.example.org/l.png")),
                         adminTestRegistration(3, "C", 0, std::nullopt, std::nullopt, QStringLiteral(""))};
    list.show();
    ops.settle();
    RegistrationReviewForm& review = *list.review();
    list.openReview(3);
    EXPECT_FALSE(review.hasImage());
    list.openReview(1);
    EXPECT_TRUE(review.hasImage());
    review.openImage();
    EXPECT_TRUE(opened.empty());
    list.openReview(2);
    review.openImage();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://img.example.org/l.png"));
}

TEST(NodeModels, LoadFailureAlertsOnlyOverAnEmptyList) {
    FakeAdminOperations ops;
    ServerNodeListModel list(ops);
    ops.failNext("getServerNodes", PttApiError::networkError());
    list.show();
    EXPECT_EQ(list.body(), "loading");
    ops.settle();
    EXPECT_EQ(list.errorMessage(), "加载失败: 网络请求失败");
    EXPECT_EQ(list.body(), "empty");
    list.dismissError();
    EXPECT_EQ(list.errorMessage(), "");

    ops.nodes = {adminTestNode(9, "b"), adminTestNode(2, "a")};
    list.load();
    ops.settle();
    ASSERT_EQ(list.rowCount(), 2);
    EXPECT_EQ(list.nodes().front().id, 9) << "the platform's order";
    ops.hold = true;
    ops.failNext("getServerNodes", PttApiError::networkError());
    list.load();
    EXPECT_EQ(list.body(), "list") << "a reload keeps the cards";
    ops.settle();
    EXPECT_EQ(list.errorMessage(), "");
    EXPECT_EQ(list.rowCount(), 2);
}

TEST(NodeModels, ToggleAndDeleteReloadOrAlert) {
    FakeAdminOperations ops;
    ServerNodeListModel list(ops);
    ops.nodes = {adminTestNode(1, "run", 1), adminTestNode(2, "stop", 0)};
    list.show();
    ops.settle();
    ops.takeCalls();

    list.toggleStatus(2);
    ops.settle();
    EXPECT_EQ(ops.takeCalls(), (QStringList{"toggleServerNode id=2 status=0", "getServerNodes"}));
    ops.failNext("toggleServerNode", kRefused);
    list.toggleStatus(1);
    ops.settle();
    EXPECT_EQ(list.errorMessage(), "操作失败: 权限不足");
    EXPECT_TRUE(list.data(list.index(0), ServerNodeListModel::RunningRole).toBool());
    list.dismissError();

    list.askDelete(1);
    EXPECT_EQ(list.deleteMessage(), "确定要删除节点「run」吗？");
    ops.failNext("deleteServerNode", PttApiError::notAuthenticated());
    list.confirmDelete();
    EXPECT_FALSE(list.showDeleteAlert());
    ops.settle();
    EXPECT_EQ(list.errorMessage(), "删除失败: 未登录");
    EXPECT_EQ(list.rowCount(), 2);
    list.askDelete(1);
    list.confirmDelete();
    ops.settle();
    EXPECT_EQ(ops.takeCalls(), (QStringList{"toggleServerNode id=1 status=1", "deleteServerNode id=1",
                                            "deleteServerNode id=1", "getServerNodes"}));
}

TEST(NodeModels, FormValidityFillingAndWhatASaveSends) {
    FakeAdminOperations ops;
    ServerNodeListModel list(ops);
    PttServerNode odd = adminTestNode(6, "旧节点", 1, std::nullopt, QStringLiteral("10.0.0.6"), std::nullopt, "7000");
    odd.serverType = 9;
    odd.note = QStringLiteral("机房B");
    ops.nodes = {odd};
    list.show();
    ops.settle();
    ops.takeCalls();
    ServerNodeEditForm& form = *list.form();

    list.openAdd();
    EXPECT_EQ(form.title(), "新建节点");
    EXPECT_EQ(form.udpPort(), "60050");
    EXPECT_EQ(form.serverTypeRow(), 0);
    const struct {
        const char* name;
        const char* ip;
        const char* dns;
        bool valid;
    } cases[] = {{"n", "", "a.org", true}, {"n", "1.2.3.4", "", true}, {" \t", "1.2.3.4", "", false},
                 {"n", "  ", "\t", false}, {"n", "", "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "|" + c.ip + "|" + c.dns);
        form.setName(QString::fromUtf8(c.name));
        form.setIpAddr(QString::fromUtf8(c.ip));
        form.setDnsName(QString::fromUtf8(c.dns));
        EXPECT_EQ(form.canSave(), c.valid);
    }
    form.setName(" 新节点 ");
    form.setIpAddr(" ");
    form.setDnsName(" n.example.org ");
    form.setUdpPort("");
    form.setServerTypeRow(3);
    form.save();
    ops.settle();
    EXPECT_FALSE(form.isOpen());

    list.openEdit(6);
    EXPECT_EQ(form.title(), "编辑节点");
    EXPECT_EQ(form.serverTypeRow(), -1) << "a stored type outside the picker selects no row";
    EXPECT_EQ(form.ipAddr(), "10.0.0.6");
    EXPECT_EQ(form.udpPort(), "7000");
    EXPECT_EQ(form.note(), "机房B");
    form.setUdpPort(" ");
    form.setNote("");
    form.setIpAddr("10.0.0.7");
    ops.failNext("updateServerNode", PttApiError::serverError(QStringLiteral("更新节点失败")));
    form.save();
    ops.settle();
    EXPECT_EQ(form.errorMessage(), "保存失败: 更新节点失败");
    EXPECT_EQ(form.ipAddr(), "10.0.0.7");
    form.save();
    ops.settle();
    EXPECT_EQ(ops.takeCalls(),
              (QStringList{"createServerNode name=[新节点] type=4 ip=- dns=[n.example.org] port=[] note=-", "getServerNodes",
                           "updateServerNode id=6 name=[旧节点] type=9 ip=[10.0.0.7] dns=- port=- status=- note=-",
                           "updateServerNode id=6 name=[旧节点] type=9 ip=[10.0.0.7] dns=- port=- status=- note=-",
                           "getServerNodes"}));
}

TEST(NodeModels, AnswersForAnEarlierVisitAreDropped) {
    FakeAdminOperations ops;
    ServerNodeListModel list(ops);
    ops.hold = true;
    ops.failNext("getServerNodes", PttApiError::networkError());
    list.show();
    ops.nodes = {adminTestNode(2, "new")};
    list.show();  // left and opened again before the first answer
    ops.settle();
    EXPECT_EQ(list.errorMessage(), "") << "the first visit's failure is not this one's";
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.nodes().front().id, 2);
}

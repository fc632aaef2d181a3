// The administration lists against the loopback platform: where their rows
// may lie, which rows are left out, the defaults of every record field, and
// finding one user in the list.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <functional>

#include "support/qt/PlatformAdminScript.h"
#include "support/qt/PlatformTestPeer.h"
#include "support/qt/PttApiTestSupport.h"

using namespace ptt;
using namespace ptt::test;

namespace {

// The lists need a login before they send anything; its value plays no part in the checks here.
const QString kToken = QStringLiteral("tok-Lists-93be");

// Holds the peer, a logged-in client and helpers that reduce list results to something easy to
// compare: idsOf() for tests about which rows survive, and onlyRecord() for tests about the fields
// of one row.
class AdminLists : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.isListening());
        api.setServerUrl(peer.origin());
        api.replaceToken(kToken);
    }

    // The ids of what a list operation returned, or its failure.
    using IdsOrError = std::variant<QList<int64_t>, std::string>;

    // Brings the three record types down to one result type, so a single loop can test all lists.
    // The order of the ids is the order of the returned records.
    template <typename Record>
    static IdsOrError idsOf(const TaskOutcome<QList<Record>>& outcome) {
        // A failure is kept as text in the other alternative of the variant. It can then never
        // equal a list of ids, not even an empty one, so a failed call is not mistaken for a list
        // without rows.
        if (!outcome.succeeded()) return describeOutcome(outcome);
        QList<int64_t> ids;
        for (const Record& record : *outcome.value) ids.append(record.id);
        return ids;
    }

    // A list operation with its path and a call that already yields ids, which hides the record
    // type from the tests.
    struct ListOperation {
        const char* name;
        const char* path;
        std::function<IdsOrError(PttApiService&)> ids;
    };

    static std::vector<ListOperation> listOperations() {
        return {
            {"users", "/user/list", [](PttApiService& a) { return idsOf(runTask(a.getUserList())); }},
            {"registrations", "/user/reg/list",
             [](PttApiService& a) { return idsOf(runTask(a.getRegistrationList())); }},
            {"server nodes", "/server/list", [](PttApiService& a) { return idsOf(runTask(a.getServerNodes())); }},
        };
    }

    // The one record a list reply with this row gives.
    template <typename Record, typename List>
    std::optional<Record> onlyRecord(const char* row, List list, const char* path) {
        // The row is sent alone under data.items, so whatever comes back can only stem from it.
        peer.setReply(QString::fromLatin1(path), listReply(RowShape::itemsArray, QJsonArray{jsonObject(row)}));
        const auto outcome = runTask(list(api));
        // An EXPECT and not an ASSERT, because ASSERT can only be used in functions that return
        // void. The next line therefore has to deal with the failure itself.
        EXPECT_EQ(describeOutcome(outcome), "ok");
        // Also covers a row that was left out. The empty optional is unequal to any expected
        // record, so the caller's comparison fails instead of reading a missing element.
        if (!outcome.succeeded() || outcome.value->size() != 1) return std::nullopt;
        return outcome.value->front();
    }

    PlatformTestPeer peer;
    PttApiProbe api;
};

// Has a name besides the id because server nodes are not read without one; the same rows can thus
// serve all three lists.
QJsonObject row(int id) {
    return QJsonObject{{"id", id}, {"name", QStringLiteral("row %1").arg(id)}};
}

// Tries each list with its rows directly in "data", as an array in "items", and as an object in
// "items".
TEST_F(AdminLists, EveryListFindsItsRowsInEachPlace) {
    // The ids are deliberately not sorted, so that an array whose order was changed on the way
    // would show up.
    const QJsonArray rows{row(3), row(1), row(2)};
    for (const ListOperation& operation : listOperations()) {
        for (const RowShape shape : {RowShape::dataArray, RowShape::itemsArray, RowShape::itemsObject}) {
            SCOPED_TRACE(std::string(operation.name) + " in " + toString(shape));
            peer.setReply(QString::fromLatin1(operation.path), listReply(shape, rows));
            IdsOrError result = operation.ids(api);
            // The text after << is evaluated only when the assertion fails, which is just when the
            // variant holds a string; in the good case std::get would throw here.
            ASSERT_TRUE(std::holds_alternative<QList<int64_t>>(result)) << std::get<std::string>(result);
            QList<int64_t> ids = std::get<QList<int64_t>>(result);
            // An object of rows has no order of its own; arrays keep theirs.
            if (shape == RowShape::itemsObject) std::sort(ids.begin(), ids.end());
            const QList<int64_t> expected =
                shape == RowShape::itemsObject ? QList<int64_t>{1, 2, 3} : QList<int64_t>{3, 1, 2};
            EXPECT_EQ(ids, expected);
        }
    }
}

// A reply with a success code but without readable rows is no error: each case here must end with
// a list, even if an empty one.
TEST_F(AdminLists, RowsOutOfPlaceGiveAnEmptyListAndBadRowsAreLeftOut) {
    struct Case {
        const char* reply;
        QList<int64_t> expected;
    };
    // Two levels of strictness show here. One element that is no object, such as null, 5 or "x",
    // empties the whole list, even though the row next to it is good. An object without an integer
    // id only loses its own place: of the ids "5", 6, none, 7.5 and 8.0, the rows 6 and 8 remain,
    // since 8.0 is a whole number.
    const Case cases[] = {
        {R"({"code":60204,"data":[{"id":1,"name":"a"}]})", {1}},
        {R"({"code":20000,"data":[{"id":1,"name":"a"},null]})", {}},
        {R"({"code":20000,"data":{"items":[{"id":1,"name":"a"},5]}})", {}},
        {R"({"code":20000,"data":{"items":{"a":{"id":1,"name":"a"},"b":"x"}}})", {}},
        {R"({"code":20000,"data":{"rows":[{"id":1,"name":"a"}]}})", {}},
        {R"({"code":20000,"data":{"items":null}})", {}},
        {R"({"code":20000,"data":"none"})", {}},
        {R"({"code":20000})", {}},
        // Without an integer id a row makes no record; the others remain.
        {R"({"code":20000,"data":[{"id":"5","name":"a"},{"id":6,"name":"b"},{"name":"c"},{"id":7.5,"name":"d"},
            {"id":8.0,"name":"e"}]})",
         {6, 8}},
    };
    for (const ListOperation& operation : listOperations()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(operation.name) + ": " + c.reply);
            peer.setReply(QString::fromLatin1(operation.path), PeerReply::raw(c.reply));
            // The expected ids are wrapped in the variant so that both sides have the same type; a
            // failure text on the left then counts as a difference.
            EXPECT_EQ(operation.ids(api), IdsOrError(c.expected));
        }
    }
    // A server node also needs a string name.
    peer.setReply(QStringLiteral("/server/list"),
                  PeerReply::raw(R"({"code":20000,"data":[{"id":1},{"id":2,"name":5},{"id":3,"name":""}]})"));
    // The row without a name and the one whose name is a number are dropped. An empty name is
    // still a string, so id 3 stays.
    EXPECT_EQ(idsOf(runTask(api.getServerNodes())), IdsOrError(QList<int64_t>{3}));
}

// The expected records name only the fields that matter. Any other field takes the default of
// PttUser, so these comparisons follow the struct when a default there is changed.
TEST_F(AdminLists, UserFieldsAndTheirDefaults) {
    struct Case {
        const char* row;
        PttUser expected;
    };
    // A value of the wrong kind costs only its own field and not the record. The role list is
    // taken or refused as a whole: ["admin",1] gives the default roles, while an empty array stays
    // empty. For "alarm_msg" the number 1 means true but 2 falls back, and "group_id" refuses 2.5.
    // Negative ids are accepted.
    const Case cases[] = {
        {R"({"id":7})", PttUser{.id = 7}},
        {R"({"id":42,"name":"张三","phone":"13800000000","callsign":"BG0AAA","roles":["user","ham"],
             "create_time":"2024-01-02 03:04:05","update_time":"2024-02-03","birthday":"1990-05-06",
             "avatar":"a.png","sex":1,"Address":"北京","Mail":"m@example.org","introduction":"hi","gird":"OM89",
             "status":2,"nickname":"三","group_id":12,"dmrid":"4601234","mdcid":"0A1","pid":"p-9",
             "alarm_msg":1})",
         PttUser{.id = 42,
                 .name = "张三",
                 .phone = "13800000000",
                 .callsign = "BG0AAA",
                 .roles = {"user", "ham"},
                 .createTime = "2024-01-02 03:04:05",
                 .updateTime = "2024-02-03",
                 .birthday = "1990-05-06",
                 .avatar = "a.png",
                 .sex = 1,
                 .address = "北京",
                 .mail = "m@example.org",
                 .introduction = "hi",
                 .gird = "OM89",
                 .status = 2,
                 .nickname = "三",
                 .groupId = 12,
                 .dmrid = "4601234",
                 .mdcid = "0A1",
                 .pid = "p-9",
                 .alarmMsg = true}},
        // Values of another kind fall back; the keys' capitals matter.
        {R"({"id":7.0,"name":5,"phone":null,"roles":["admin",1],"sex":"1","status":null,"group_id":2.5,
             "dmrid":4601234,"mdcid":true,"pid":12,"alarm_msg":2,"address":"x","mail":"y","Gird":"z",
             "create_time":20240102})",
         PttUser{.id = 7}},
        {R"({"id":-1,"roles":[],"status":0,"alarm_msg":false})", PttUser{.id = -1, .roles = {}, .status = 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Compares an optional with a record, so a row that gave no record fails here as well.
        EXPECT_EQ(onlyRecord<PttUser>(
                      c.row, [](PttApiService& a) { return a.getUserList(); }, "/user/list"),
                  c.expected);
    }
}

// The same scheme as for users, with one field of its own kind: imageUrl is filled from either of
// two keys.
TEST_F(AdminLists, RegistrationFieldsAndTheirDefaults) {
    struct Case {
        const char* row;
        PttRegistration expected;
    };
    // "license_path" wins whenever it is a string, even an empty one, so "" together with "o.jpg"
    // gives "". Only when it is missing or of another kind, such as null or 7, does "op_cert_path"
    // step in. The status has no range check: 7 is kept, while the text "2" falls back to the
    // default.
    const Case cases[] = {
        {R"({"id":5})", PttRegistration{.id = 5}},
        {R"({"id":5,"name":"王五","phone":"13700000000","callsign":"BG0CCC","status":2,"note":"ok",
             "create_time":"2024-03-01","update_time":"2024-03-02","license_path":"https://img.example.org/l.jpg",
             "op_cert_path":"https://img.example.org/o.jpg"})",
         PttRegistration{.id = 5,
                         .name = "王五",
                         .phone = "13700000000",
                         .callsign = "BG0CCC",
                         .status = 2,
                         .note = "ok",
                         .createTime = "2024-03-01",
                         .updateTime = "2024-03-02",
                         .imageUrl = "https://img.example.org/l.jpg"}},
        {R"({"id":5,"license_path":null,"op_cert_path":"o.jpg"})", PttRegistration{.id = 5, .imageUrl = "o.jpg"}},
        {R"({"id":5,"license_path":7,"op_cert_path":"o.jpg"})", PttRegistration{.id = 5, .imageUrl = "o.jpg"}},
        {R"({"id":5,"license_path":"","op_cert_path":"o.jpg"})", PttRegistration{.id = 5, .imageUrl = ""}},
        {R"({"id":5,"op_cert_path":false,"status":"2","note":null,"name":[]})", PttRegistration{.id = 5}},
        {R"({"id":5,"status":7})", PttRegistration{.id = 5, .status = 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(onlyRecord<PttRegistration>(
                      c.row, [](PttApiService& a) { return a.getRegistrationList(); }, "/user/reg/list"),
                  c.expected);
    }
}

// The name is set in every expected record because a node without one would not be read at all.
TEST_F(AdminLists, ServerNodeFieldsAndTheirDefaults) {
    struct Case {
        const char* row;
        PttServerNode expected;
    };
    // The port is a text in the record but may come as a number: 7000 and 7000.0 both become
    // "7000", while 7000.5 and null fall back to the default. A port that comes as text is taken
    // over unparsed, so " 7000x" keeps its space and its letter. For "is_online" the number 1
    // counts as true, but the text "true" does not.
    const Case cases[] = {
        {R"({"id":1,"name":"n"})", PttServerNode{.id = 1, .name = "n"}},
        {R"({"id":3,"name":"华东节点","server_type":2,"ip_addr":"10.0.0.8","dns_name":"east.example.org",
             "udp_port":"60051","cpu_type":4,"mem_size":8192,"input_rate":100,"output_rate":200,"netcard":"eth0",
             "ip_type":1,"join_key":"jk-1","ower_id":77,"ower_callsign":"BG0OWN","status":2,"is_online":true,
             "create_time":"2024-01-01","update_time":"2024-01-02","note":"机房A"})",
         PttServerNode{.id = 3,
                       .name = "华东节点",
                       .serverType = 2,
                       .ipAddr = "10.0.0.8",
                       .dnsName = "east.example.org",
                       .udpPort = "60051",
                       .cpuType = 4,
                       .memSize = 8192,
                       .inputRate = 100,
                       .outputRate = 200,
                       .netcard = "eth0",
                       .ipType = 1,
                       .joinKey = "jk-1",
                       .owerId = 77,
                       .owerCallsign = "BG0OWN",
                       .status = 2,
                       .isOnline = true,
                       .createTime = "2024-01-01",
                       .updateTime = "2024-01-02",
                       .note = "机房A"}},
        {R"({"id":1,"name":"n","udp_port":7000,"is_online":1})",
         PttServerNode{.id = 1, .name = "n", .udpPort = "7000", .isOnline = true}},
        {R"({"id":1,"name":"n","udp_port":7000.0})", PttServerNode{.id = 1, .name = "n", .udpPort = "7000"}},
        {R"({"id":1,"name":"n","udp_port":""})", PttServerNode{.id = 1, .name = "n", .udpPort = ""}},
        {R"({"id":1,"name":"n","udp_port":" 7000x"})", PttServerNode{.id = 1, .name = "n", .udpPort = " 7000x"}},
        {R"({"id":1,"name":"n","udp_port":null})", PttServerNode{.id = 1, .name = "n"}},
        {R"({"id":1,"name":"n","udp_port":7000.5})", PttServerNode{.id = 1, .name = "n"}},
        // Values of another kind fall back; "owner_id" is not the platform's key.
        {R"({"id":1,"name":"n","server_type":"2","ower_id":"77","owner_id":77,"owner_callsign":"X",
             "is_online":"true","status":1.5,"ip_addr":10,"mem_size":null})",
         PttServerNode{.id = 1, .name = "n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(onlyRecord<PttServerNode>(
                      c.row, [](PttApiService& a) { return a.getServerNodes(); }, "/server/list"),
                  c.expected);
    }
}

// The lookup fetches the user list and searches it, so it can fail in two ways: the list itself
// fails, or the list is fine and lacks the id.
TEST_F(AdminLists, FindingOneUser) {
    // Id 5 occurs twice, with different names, to pin down that the first match wins.
    const PeerReply list = listReply(RowShape::dataArray, QJsonArray{
                                                              QJsonObject{{"id", 3}, {"name", "a"}},
                                                              QJsonObject{{"id", 5}, {"name", "first"}},
                                                              QJsonObject{{"id", 5}, {"name", "second"}},
                                                          });
    struct Case {
        PeerReply reply;
        int64_t id;
        const char* expected;  // the name found, or the failure
    };
    // An id that is not in the list gives 用户不存在, for a filled list and an empty one alike. When
    // the list call fails, its own error comes through unchanged, so the two kinds of failure can
    // be told apart.
    const Case cases[] = {
        {list, 5, "first"},
        {list, 3, "a"},
        {list, 9, "PttApiError.serverError(用户不存在)"},
        {PeerReply::success(QJsonArray{}), 3, "PttApiError.serverError(用户不存在)"},
        {PeerReply::envelope(50000), 3, "PttApiError.serverError(获取用户列表失败)"},
        {PeerReply::statusOnly(500), 3, "PttApiError.networkError"},
        {PeerReply::raw("<html>"), 3, "JsonReaderError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        peer.setReply(QStringLiteral("/user/list"), c.reply);
        const auto outcome = runTask(api.getCurrentUserAsPttUser(c.id));
        // Folds success and failure into one text, so that a single column of the table can state
        // either. This works because no name in the list looks like an error description.
        const std::string result = outcome.succeeded() ? outcome.value->name.toStdString() : describeOutcome(outcome);
        EXPECT_EQ(result, c.expected);
    }
}

}  // namespace

#include "Veltrano/Admin/AdminRules.h"

#include "Veltrano/History/TextBounds.h"

namespace ptt::adminui {

namespace {

bool has(const QString& field, const QString& search) {
    return field.contains(search, Qt::CaseInsensitive);
}

}  // namespace

std::vector<int> filterUsers(const QList<PttUser>& users, const QString& search) {
    std::vector<int> rows;
    for (int i = 0; i < users.size(); ++i) {
        const PttUser& u = users.at(i);
        if (search.isEmpty() || has(u.phone, search) || has(u.callsign, search) || has(u.displayName(), search))
            rows.push_back(i);
    }
    return rows;
}

std::vector<int> filterNodes(const QList<PttServerNode>& nodes, const QString& search) {
    std::vector<int> rows;
    for (int i = 0; i < nodes.size(); ++i) {
        const PttServerNode& n = nodes.at(i);
        if (search.isEmpty() || has(n.name, search) || (n.owerCallsign && has(*n.owerCallsign, search)))
            rows.push_back(i);
    }
    return rows;
}

ListBody listBody(bool isLoading, bool isEmpty) {
    if (isLoading) return ListBody::loading;
    return isEmpty ? ListBody::empty : ListBody::list;
}

ListBody nodeListBody(bool isLoading, bool isEmpty) {
    if (!isEmpty) return ListBody::list;
    return isLoading ? ListBody::loading : ListBody::empty;
}

QString listBodyName(ListBody body) {
    switch (body) {
        case ListBody::loading:
            return QStringLiteral("loading");
        case ListBody::empty:
            return QStringLiteral("empty");
        case ListBody::list:
            return QStringLiteral("list");
    }
    return {};
}

QStringList userRoles(bool isAdmin) {
    return {isAdmin ? QStringLiteral("admin") : QStringLiteral("ham")};
}

QString userDeleteMessage(const QString& displayName) {
    return QStringLiteral("确定要删除用户 ") + shownPeerName(displayName) + QStringLiteral(" 吗？");
}

RegistrationLook registrationLook(int64_t status) {
    if (status == PttRegistration::kPending)
        return {QStringLiteral("待审核"), QStringLiteral("orange"), QStringLiteral("clock.fill"), true};
    if (status == PttRegistration::kApproved)
        return {QStringLiteral("已通过"), QStringLiteral("green"), QStringLiteral("checkmark.circle.fill"), false};
    return {QStringLiteral("已拒绝"), QStringLiteral("red"), QStringLiteral("xmark.circle.fill"), false};
}

QString stationLabel(const QString& callsign) {
    return stationText(callsign, 106);
}

NodeLook nodeLook(int64_t status) {
    if (status == PttServerNode::kRunning) return {QStringLiteral("运行中"), true};
    return {QStringLiteral("已停止"), false};
}

QString nodeAddressLine(const PttServerNode& node) {
    return shownPeerName(node.addressDisplay()) + QLatin1Char(':') + shownPeerName(node.udpPort);
}

QString nodeDeleteMessage(const QString& name) {
    return QStringLiteral("确定要删除节点「") + shownPeerName(name) + QStringLiteral("」吗？");
}

const std::vector<ServerType>& serverTypes() {
    static const std::vector<ServerType> kTypes = {
        {1, QStringLiteral("专用服务器")},
        {2, QStringLiteral("普通PC")},
        {3, QStringLiteral("小主机")},
        {4, QStringLiteral("树莓派等开发板")},
    };
    return kTypes;
}

int serverTypeRow(int64_t type) {
    const auto& types = serverTypes();
    for (size_t i = 0; i < types.size(); ++i)
        if (types[i].value == type) return static_cast<int>(i);
    return -1;
}

}  // namespace ptt::adminui

#pragma once

// What the administration screens decide, as plain functions over the
// platform's records: list order and search, the status looks of requests
// and nodes, labels, confirmation texts, the bodies' shapes of the forms.

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "PTTInfra/Services/PttApiAdminModels.h"

namespace ptt::adminui {

// Newest first by id; records with equal ids keep the platform's order.
template <typename Record>
QList<Record> sortedByIdDescending(QList<Record> records) {
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.id > b.id; });
    return records;
}

// Positions of the accounts whose phone, callsign or display name contains
// `search`, ignoring case; all of them for an empty search. Not trimmed.
std::vector<int> filterUsers(const QList<PttUser>& users, const QString& search);
// Positions of the nodes whose name or owner callsign contains `search`,
// ignoring case; all of them for an empty search. Not trimmed.
std::vector<int> filterNodes(const QList<PttServerNode>& nodes, const QString& search);

// What a list screen shows in place of its cards.
enum class ListBody { loading, empty, list };
// Users and requests: the indicator during every load, else the empty
// state for an empty list.
ListBody listBody(bool isLoading, bool isEmpty);
// Nodes: the indicator only while a load runs over an empty list; a reload
// keeps the cards on screen.
ListBody nodeListBody(bool isLoading, bool isEmpty);
QString listBodyName(ListBody body);

// ---- users

// Exactly one role: "admin" or "ham".
QStringList userRoles(bool isAdmin);
QString userDeleteMessage(const QString& displayName);

// ---- registration requests

struct RegistrationLook {
    QString text;    // "待审核", "已通过", "已拒绝"
    QString color;   // a palette name: "orange", "green", "red"
    QString symbol;  // the avatar's symbol name
    bool reviewable = false;
};
RegistrationLook registrationLook(int64_t status);
// The callsign (as shownPeerName shows it), a hyphen and the fixed SSID 106.
QString stationLabel(const QString& callsign);

// ---- server nodes

struct NodeLook {
    QString text;  // "运行中" or "已停止"
    bool running = false;
};
NodeLook nodeLook(int64_t status);
// The DNS name, else the address, else "未配置"; a colon; the port text
// (the platform's values as shownPeerName shows them).
QString nodeAddressLine(const PttServerNode& node);
QString nodeDeleteMessage(const QString& name);

struct ServerType {
    int64_t value;
    QString label;
};
// The picker's rows, in order.
const std::vector<ServerType>& serverTypes();
// The picker row of a type; -1 for a type outside the table.
int serverTypeRow(int64_t type);

}  // namespace ptt::adminui

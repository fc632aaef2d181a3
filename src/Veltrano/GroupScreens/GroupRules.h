#pragma once

// The decisions of the groups tab, the group detail screen, the device card
// and the device and group sheets, as plain functions over the platform's
// records. The screens' models hand their results to QML as maps.

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

#include "PTTInfra/Services/PttApiGroupModels.h"
#include "Veltrano/Groups/DeviceUpdate.h"
#include "Veltrano/Screens/ScreenRules.h"

namespace ptt::groups {

// Spaces and tabs off both ends; line breaks stay.
using screens::trimSpacesAndTabs;

// ---- groups tab

// Stable by id; kept when the name contains the text (case-insensitive) or
// the decimal id contains it. The text is used as typed.
QList<PttGroup> sortedAndFilteredGroups(QList<PttGroup> groups, const QString& searchText);

// The grid's cells: the first match, then the DMR card (nullopt), then the
// other matches. Empty when there are no groups at all.
QList<std::optional<PttGroup>> gridCells(const QList<PttGroup>& groups, const QString& searchText);

// A card is lit while it is the current group or somebody is online in it.
bool isLit(const PttGroup& group, bool selected);

// Pull to refresh: how far a list must be pulled down past its top (its
// header included) before letting go reloads it. A shorter pull, or a drag
// that scrolls the list, reloads nothing.
inline constexpr double kPullRefreshDistance = 100.0;
bool pullRefreshes(double pulledBy);

// ---- group detail

// Lower-cased callsign or nickname contains the lower-cased text; the
// online switch keeps online devices; then online first, callsigns by code
// point, equal callsigns in their delivered order.
QList<PttDevice> filteredDevices(const QList<PttDevice>& devices, const QString& searchText, bool onlyOnline);
QList<PttDevice> devicesNotInGroup(const QList<PttDevice>& myDevices, int64_t groupId);
// The groups a device can be moved to: by id, without the shown group.
QList<PttGroup> targetGroups(QList<PttGroup> groups, int64_t shownGroupId);
std::optional<QString> groupName(const QList<PttGroup>& groups, int64_t id);
// "未找到匹配的设备" while a filter is on, else "暂无设备".
QString emptyDeviceText(const QString& searchText, bool onlyOnline);

// ---- device card

// "CALL-SSID" of a device as every group screen shows it (stationText: the
// call sign as shownPeerName shows it).
QString shownDeviceName(const PttDevice& device);

// The AT console is offered for models below 100 and the server model 200.
bool offersAT(int64_t devModel);

struct CardOffers {
    bool adminStrip = false;  // mute, delete and move buttons, config and AT
    bool edit = false;
    bool at = false;
    bool remove = false;
};
// Administrators get every command; other users may only delete their own
// devices (the platform decides in the end).
CardOffers cardOffers(const PttDevice& device, bool isAdmin, bool ownDevice);

// Every value the card shows (what comes from the platform as
// shownPeerName shows it): titles, colours' states, detail rows, the
// menu's entries ({text, icon, action, destructive}; action "divider" for
// a line, which stands only between two entries: never first, last or twice
// in a row).
QVariantMap deviceCardValue(const PttDevice& device, bool isAdmin, bool ownDevice);

// ---- sheets

int64_t clampPriority(int64_t value);
// Empty, or decimal digits with one optional leading "+".
bool isDmrIdText(const QString& trimmed);

struct DeviceForm {
    QString name;
    int64_t groupId = 0;
    int64_t devModel = 0;
    int64_t rfType = 0;
    int64_t priority = 0;
    QString dmrid;
    bool muteReceive = false;
    bool muteTransmit = false;

    static DeviceForm from(const PttDevice& device);
};

// The name always; every other value only when it differs from the device's.
DeviceUpdate deviceUpdate(const PttDevice& device, const DeviceForm& form);

struct NamedCode {
    int64_t value;
    const char* name;
};
const QList<NamedCode>& groupTypeRows();
const QList<NamedCode>& rfTypeRows();
// Rows {value, name[, icon]} for a picker.
QVariantList groupTypeOptions();
QVariantList devModelOptions();
QVariantList rfTypeOptions();
// The row of a value, or -1 when the table has none.
int rowOf(const QVariantList& options, int64_t value);

}  // namespace ptt::groups

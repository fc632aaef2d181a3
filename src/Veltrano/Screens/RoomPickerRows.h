#pragma once

// The main room picker's rows: the groups sorted by id (a stable sort), the
// DMR bridge second, each row's texts and colours, and which row is the
// current room (checked and disabled).

#include <QColor>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <optional>
#include <vector>

namespace ptt::screens {

struct PickerGroup {
    int64_t id = 0;
    QString name;
    int64_t type = 0;
    int64_t memberCount = 0;
    int64_t onlineCount = 0;
    int source = -1;  // its place in the list given
};

struct DmrLinkStatus {
    QString text;
    QColor dot;
    bool lit = false;  // the text in green

    friend bool operator==(const DmrLinkStatus&, const DmrLinkStatus&) = default;
};

// By the view model's link state name ("disconnected", "connecting",
// "connected", "active", "error"); an unknown name counts as disconnected.
DmrLinkStatus dmrLinkStatus(const QString& state, int64_t talkgroup);

struct RoomPickerRow {
    bool isDmr = false;
    int64_t id = 0;  // -1 for the DMR bridge
    int source = -1;  // the group's place in the list given
    QString title;
    QString subtitle;  // "CH-<id>" or "DMR 桥接"
    QString symbol;
    QColor accent;
    // Groups: "online/members" and whether it shows green.
    QString countText;
    bool countLit = false;
    // The DMR bridge: its link status.
    DmrLinkStatus status;
    bool isCurrent = false;
    // The rows form one rounded block: the first rounds its top corners,
    // the last its bottom ones, a row between them none.
    bool roundTop = false;
    bool roundBottom = false;
    // The current room's row is disabled and shown dimmed.
    double contentOpacity = 1.0;
};

inline constexpr double kDimmedRowOpacity = 0.4;

struct RoomPickerInput {
    std::vector<PickerGroup> groups;
    std::optional<int64_t> currentGroupId;
    bool offersDmr = true;
    QString dmrState;
    int64_t dmrTalkgroup = 0;
};

std::vector<RoomPickerRow> roomPickerRows(const RoomPickerInput& input);

// The same from QML's values: the view model's `groups`, `currentGroup`,
// `dmrConnectionState` and `dmrBridgeConfig`. Each row a map of the fields
// above (kind "group" or "dmr"); a group's row carries the group's own value
// as "group".
QVariantList roomPickerRowValues(const QVariantList& groups, const QVariant& currentGroup, const QString& dmrState,
                                 const QVariant& dmrBridgeConfig, bool offersDmr);

}  // namespace ptt::screens

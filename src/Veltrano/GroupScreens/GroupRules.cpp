/*
 * Pure functions that turn group and device records, together with the text of a search box or the
 * state of a form, into what the screens show and what an edit sends. The filters return sorted
 * lists, deviceCardValue builds a card from the permissions cardOffers decides, and the option
 * builders make picker rows that rowOf searches by value. DeviceForm::from and deviceUpdate belong
 * together: the first copies a device into an editable form, the second compares that form with
 * the same device and fills in what changed. Apart from constant tables nothing is kept between
 * calls, so results depend only on the arguments and the model tables they consult.
 */
#include "Veltrano/GroupScreens/GroupRules.h"

#include <algorithm>

#include "Veltrano/Groups/GroupsModel.h"
#include "Veltrano/History/TextBounds.h"

namespace ptt::groups {

// The list is taken by value, so the sort below works on its own copy and the caller's order stays
// as it was.
QList<PttGroup> sortedAndFilteredGroups(QList<PttGroup> groups, const QString& searchText) {
    // Sorting comes before the early return, so the unfiltered result is ordered by id as well.
    std::stable_sort(groups.begin(), groups.end(), [](const PttGroup& a, const PttGroup& b) { return a.id < b.id; });
    if (searchText.isEmpty()) return groups;
    QList<PttGroup> kept;
    for (const PttGroup& g : groups) {
        // For "12" this keeps a group with id 3 named "Room 12" and also the ids 12, 112 and 120.
        // A trailing space counts: "12 " matches no id.
        if (g.name.contains(searchText, Qt::CaseInsensitive) ||
            QString::number(static_cast<qlonglong>(g.id)).contains(searchText)) {
            kept.append(g);
        }
    }
    return kept;
}

QList<std::optional<PttGroup>> gridCells(const QList<PttGroup>& groups, const QString& searchText) {
    QList<std::optional<PttGroup>> cells;
    // This tests the unfiltered list. A search without a match therefore still yields one cell,
    // the nullopt card, while having no groups yields no cells.
    if (groups.isEmpty()) return cells;
    const QList<PttGroup> shown = sortedAndFilteredGroups(groups, searchText);
    // Ids 5, 2 and 9 with an empty search give the cells 2, nullopt, 9.
    if (!shown.isEmpty()) cells.append(shown.front());
    cells.append(std::nullopt);
    // Starts at 1 because the first match already stands before the nullopt cell; with no match
    // the loop does not run.
    for (qsizetype i = 1; i < shown.size(); ++i) cells.append(shown[i]);
    return cells;
}

bool isLit(const PttGroup& group, bool selected) {
    return selected || group.onlineCount > 0;
}

// The limit itself counts: 100.0 reloads, 99.9 does not.
bool pullRefreshes(double pulledBy) {
    return pulledBy >= kPullRefreshDistance;
}

QList<PttDevice> filteredDevices(const QList<PttDevice>& devices, const QString& searchText, bool onlyOnline) {
    const QString query = searchText.toLower();
    QList<PttDevice> kept;
    for (const PttDevice& d : devices) {
        if (!query.isEmpty()) {
            // A device without a name can only match by its callsign. The query is not trimmed, so
            // spaces in it must be found too.
            const bool hit = d.callsign.toLower().contains(query) || (d.name && d.name->toLower().contains(query));
            if (!hit) continue;
        }
        if (onlyOnline && !d.isOnline) continue;
        kept.append(d);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const PttDevice& a, const PttDevice& b) {
        // Online decides first, and callsigns are compared only between devices of equal state.
        // Offline "A", online "b" and online "C" come out as "C", "b", "A", because upper case
        // sorts before lower case. Equal devices must compare false both ways, which
        // std::stable_sort requires.
        if (a.isOnline != b.isOnline) return a.isOnline;
        return QString::compare(a.callsign, b.callsign, Qt::CaseSensitive) < 0;
    });
    return kept;
}

QList<PttDevice> devicesNotInGroup(const QList<PttDevice>& myDevices, int64_t groupId) {
    QList<PttDevice> kept;
    for (const PttDevice& d : myDevices) {
        // The input order is kept; nothing is sorted here.
        if (d.groupId != groupId) kept.append(d);
    }
    return kept;
}

QList<PttGroup> targetGroups(QList<PttGroup> groups, int64_t shownGroupId) {
    std::stable_sort(groups.begin(), groups.end(), [](const PttGroup& a, const PttGroup& b) { return a.id < b.id; });
    // An id that is not in the list removes nothing, so the result is then all groups by id.
    groups.removeIf([shownGroupId](const PttGroup& g) { return g.id == shownGroupId; });
    return groups;
}

std::optional<QString> groupName(const QList<PttGroup>& groups, int64_t id) {
    // An unknown id gives nullopt, which keeps it apart from a group whose name is empty.
    const std::optional<PttGroup> group = GroupsModel::groupById(groups, id);
    return group ? std::optional<QString>(group->name) : std::nullopt;
}

QString emptyDeviceText(const QString& searchText, bool onlyOnline) {
    // The || binds tighter than the ?:, so either filter alone selects the no-match text.
    return !searchText.isEmpty() || onlyOnline ? QStringLiteral("未找到匹配的设备") : QStringLiteral("暂无设备");
}

bool offersAT(int64_t devModel) {
    // 99 and 200 pass, 100 and 201 do not; 0 and negative codes pass too.
    return devModel < 100 || devModel == 200;
}

CardOffers cardOffers(const PttDevice& device, bool isAdmin, bool ownDevice) {
    CardOffers offers;
    offers.adminStrip = isAdmin;
    offers.edit = isAdmin;
    offers.at = isAdmin && offersAT(device.devModel);
    // Ownership matters only here: an owner who is no administrator gets this one command and none
    // of the others.
    offers.remove = isAdmin || ownDevice;
    return offers;
}

namespace {

QVariantMap row(const QString& label, const QString& value) {
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

QVariantMap entry(const QString& text, const QString& icon, const QString& action, bool destructive = false) {
    return {{QStringLiteral("text"), text},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("action"), action},
            {QStringLiteral("destructive"), destructive}};
}

}  // namespace

QString shownDeviceName(const PttDevice& device) {
    return stationText(device.callsign, device.ssid);
}

QVariantMap deviceCardValue(const PttDevice& device, bool isAdmin, bool ownDevice) {
    const CardOffers offers = cardOffers(device, isAdmin, ownDevice);
    QVariantList rows{row(QStringLiteral("状态"), device.statusText()),
                      row(QStringLiteral("设备型号"), device.devModelName())};
    // Code 0 gets no row; rfTypeRows names it as having no radio.
    if (device.rfType != 0) rows.append(row(QStringLiteral("射频类型"), device.rfTypeName()));
    // An absent and an empty value are treated alike: no row.
    if (device.qth && !device.qth->isEmpty()) rows.append(row(QStringLiteral("QTH"), shownPeerName(*device.qth)));
    // The platform's text as it came when it is no time.
    if (const std::optional<QString> last = device.formattedLastVoiceTime()) {
        rows.append(row(QStringLiteral("最后通话"), shownPeerName(*last)));
    }

    // The menu in groups: a divider only between two groups that both have
    // entries, so a user offered only the delete never sees a line above it.
    QVariantList moderation, configuration, removal;
    // This tests isAdmin itself, so a change to the adminStrip rule in cardOffers does not reach
    // these three entries.
    if (isAdmin) {
        // Text and icon name what a press will do, not the present state: a receive-muted device
        // offers to lift the mute. The action key is the same both ways, so the direction has to
        // come from the device's state.
        moderation.append(device.isMuteReceive()
                              ? entry(QStringLiteral("解除禁收"), QStringLiteral("speaker.wave.2.fill"), QStringLiteral("muteReceive"))
                              : entry(QStringLiteral("禁止接收"), QStringLiteral("speaker.slash.fill"), QStringLiteral("muteReceive")));
        moderation.append(device.isMuteTransmit()
                              ? entry(QStringLiteral("解除禁发"), QStringLiteral("mic.fill"), QStringLiteral("muteTransmit"))
                              : entry(QStringLiteral("禁止发送"), QStringLiteral("mic.slash.fill"), QStringLiteral("muteTransmit")));
        moderation.append(entry(QStringLiteral("更换群组"), QStringLiteral("arrow.left.arrow.right"), QStringLiteral("changeGroup")));
    }
    if (offers.edit) configuration.append(entry(QStringLiteral("设备配置"), QStringLiteral("gearshape.fill"), QStringLiteral("edit")));
    if (offers.at) configuration.append(entry(QStringLiteral("AT 指令"), QStringLiteral("terminal.fill"), QStringLiteral("at")));
    if (offers.remove) {
        removal.append(entry(QStringLiteral("删除设备"), QStringLiteral("trash.fill"), QStringLiteral("delete"), true));
    }
    QVariantList menu;
    for (const QVariantList* group : {&moderation, &configuration, &removal}) {
        if (group->isEmpty()) continue;
        // The check is on the menu built so far, so an empty group in between leaves no extra
        // line. An administrator with model 150 gets three moderation entries, divider, edit,
        // divider, delete: seven in all, or eight for a model that offers AT.
        if (!menu.isEmpty()) menu.append(entry(QString(), QString(), QStringLiteral("divider")));
        // This appends the entries one by one, as both sides are QVariantList; the menu stays flat
        // rather than holding a list inside a list.
        menu.append(*group);
    }

    return {{QStringLiteral("id"), static_cast<qlonglong>(device.id)},
            {QStringLiteral("title"), shownDeviceName(device)},
            {QStringLiteral("nickname"), shownPeerName(device.name.value_or(QString()))},
            {QStringLiteral("isOnline"), device.isOnline},
            {QStringLiteral("icon"), device.devModelIcon()},
            {QStringLiteral("modelName"), device.devModelName()},
            {QStringLiteral("muteReceive"), device.isMuteReceive()},
            {QStringLiteral("muteTransmit"), device.isMuteTransmit()},
            {QStringLiteral("adminStrip"), offers.adminStrip},
            {QStringLiteral("offersEdit"), offers.edit},
            {QStringLiteral("offersAT"), offers.at},
            {QStringLiteral("offersDelete"), offers.remove},
            {QStringLiteral("rows"), rows},
            {QStringLiteral("menu"), menu}};
}

// -5 becomes 0 and 300 becomes 255.
int64_t clampPriority(int64_t value) {
    return std::clamp<int64_t>(value, 0, 255);
}

bool isDmrIdText(const QString& trimmed) {
    // Empty is valid so that a stored id can be cleared.
    if (trimmed.isEmpty()) return true;
    // Only the first sign is skipped: "+460" passes, while "+", "++460" and "46 0" fail. The view
    // points into trimmed and must not outlive it.
    const QStringView digits = trimmed.startsWith(QLatin1Char('+')) ? QStringView(trimmed).mid(1) : QStringView(trimmed);
    if (digits.isEmpty()) return false;
    // The range test admits ASCII digits only, whereas QChar::isDigit would also accept digits of
    // other scripts.
    return std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

DeviceForm DeviceForm::from(const PttDevice& device) {
    DeviceForm form;
    // A missing name becomes an empty one, since the form has no notion of an absent name.
    form.name = device.name.value_or(QString());
    form.groupId = device.groupId;
    form.devModel = device.devModel;
    form.rfType = device.rfType;
    form.priority = device.priority;
    form.dmrid = device.dmrid;
    form.muteReceive = device.isMuteReceive();
    form.muteTransmit = device.isMuteTransmit();
    return form;
}

DeviceUpdate deviceUpdate(const PttDevice& device, const DeviceForm& form) {
    // An unset field means unchanged: stored 5 and edited 7 give 7, stored 5 and edited 5 give
    // nullopt.
    const auto changed = [](int64_t edited, int64_t stored) {
        return edited == stored ? std::nullopt : std::optional<int64_t>(edited);
    };
    // Both switches travel in one number, so changing either one sends the state of both.
    const int64_t status = (form.muteReceive ? PttDevice::kMuteReceiveBit : 0) |
                           (form.muteTransmit ? PttDevice::kMuteTransmitBit : 0);
    DeviceUpdate update;
    update.name = trimSpacesAndTabs(form.name);
    update.groupId = changed(form.groupId, device.groupId);
    update.status = changed(status, device.status);
    update.devModel = changed(form.devModel, device.devModel);
    update.rfType = changed(form.rfType, device.rfType);
    update.priority = changed(form.priority, device.priority);
    // Trimming comes before the comparison, so added spaces alone are no change. Clearing a stored
    // id is one and is sent as an empty string, which differs from leaving the field unset.
    const QString dmrid = trimSpacesAndTabs(form.dmrid);
    if (dmrid != device.dmrid) update.dmrid = dmrid;
    return update;
}

// The table is built on the first call and shared afterwards, so the returned reference stays
// valid. The names are plain char literals and readers convert them with fromUtf8.
const QList<NamedCode>& groupTypeRows() {
    static const QList<NamedCode> rows{{0, "公共房间"}, {1, "中继互联"}, {2, "设备互联"}, {3, "守听"}, {4, "数模互联"},
                                       {5, "俱乐部"},   {6, "车友会"},   {7, "会议组"},   {8, "私人房间"}};
    return rows;
}

// The codes have a gap: 4 is missing, so code 5 stands in row 4. A row index must never be used as
// a code; rowOf translates.
const QList<NamedCode>& rfTypeRows() {
    static const QList<NamedCode> rows{{0, "无射频"}, {1, "1W模块"}, {2, "2W模块"}, {3, "Moto3188/3688"},
                                       {5, "Yaesu"},  {6, "ICOM"},   {7, "其它"}};
    return rows;
}

namespace {

QVariantMap option(int64_t value, const QString& name) {
    return {{QStringLiteral("value"), static_cast<qlonglong>(value)}, {QStringLiteral("name"), name}};
}

}  // namespace

QVariantList groupTypeOptions() {
    QVariantList list;
    for (const NamedCode& r : groupTypeRows()) {
        QVariantMap m = option(r.value, QString::fromUtf8(r.name));
        m.insert(QStringLiteral("icon"), PttGroup::typeIconOf(r.value));
        list.append(m);
    }
    return list;
}

QVariantList devModelOptions() {
    QVariantList list;
    // Rows follow the order of knownDevModels, which need not be numeric.
    for (int64_t code : PttDevice::knownDevModels()) list.append(option(code, PttDevice::devModelNameOf(code)));
    return list;
}

QVariantList rfTypeOptions() {
    QVariantList list;
    for (const NamedCode& r : rfTypeRows()) list.append(option(r.value, QString::fromUtf8(r.name)));
    return list;
}

// The first match wins. In rfTypeOptions value 5 gives row 4 and value 4 gives -1. Every row must
// carry "value", because a missing one reads as 0.
int rowOf(const QVariantList& options, int64_t value) {
    for (int i = 0; i < options.size(); ++i) {
        if (options[i].toMap().value(QStringLiteral("value")).toLongLong() == value) return i;
    }
    return -1;
}

}  // namespace ptt::groups

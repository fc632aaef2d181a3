#include "Veltrano/Screens/RoomPickerRows.h"

#include <QVariantMap>

#include <algorithm>

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/Screens/Palette.h"
#include "Veltrano/Screens/ScreenRules.h"

namespace ptt::screens {

DmrLinkStatus dmrLinkStatus(const QString& state, int64_t talkgroup) {
    if (state == QLatin1String("connecting")) return {QStringLiteral("连接中"), palette::named(QStringLiteral("yellow"))};
    if (state == QLatin1String("connected")) return {QStringLiteral("已连接"), palette::named(QStringLiteral("blue"))};
    if (state == QLatin1String("active"))
        return {QStringLiteral("TG") + QString::number(talkgroup), palette::named(QStringLiteral("green")), true};
    if (state == QLatin1String("error")) return {QStringLiteral("错误"), palette::named(QStringLiteral("red"))};
    return {QStringLiteral("未连接"), palette::named(QStringLiteral("gray"))};
}

namespace {
RoomPickerRow groupRow(const PickerGroup& g, const std::optional<int64_t>& currentId) {
    RoomPickerRow r;
    r.id = g.id;
    r.source = g.source;
    r.title = shownPeerName(g.name);
    r.subtitle = QStringLiteral("CH-") + QString::number(g.id);
    const bool conference = g.type == 7;
    r.symbol = conference ? QStringLiteral("person.3.fill") : QStringLiteral("antenna.radiowaves.left.and.right");
    r.accent = conference ? QColor(0xFF, 0x3B, 0x30) : palette::named(QStringLiteral("blue"));
    r.countText = QString::number(g.onlineCount) + QLatin1Char('/') + QString::number(g.memberCount);
    r.countLit = g.onlineCount >= 1;
    r.isCurrent = currentId && *currentId == g.id;
    return r;
}

RoomPickerRow dmrRow(const RoomPickerInput& input) {
    RoomPickerRow r;
    r.isDmr = true;
    r.id = -1;
    r.title = QStringLiteral("KZVDMR");
    r.subtitle = QStringLiteral("DMR 桥接");
    r.symbol = QStringLiteral("antenna.radiowaves.left.and.right");
    r.accent = palette::named(QStringLiteral("orange"));
    r.status = dmrLinkStatus(input.dmrState, input.dmrTalkgroup);
    r.isCurrent = input.currentGroupId && *input.currentGroupId == -1;
    return r;
}
}  // namespace

std::vector<RoomPickerRow> roomPickerRows(const RoomPickerInput& input) {
    std::vector<PickerGroup> sorted = input.groups;
    std::stable_sort(sorted.begin(), sorted.end(), [](const PickerGroup& a, const PickerGroup& b) { return a.id < b.id; });
    std::vector<RoomPickerRow> rows;
    rows.reserve(sorted.size() + 1);
    for (const PickerGroup& g : sorted) rows.push_back(groupRow(g, input.currentGroupId));
    if (input.offersDmr) {
        // Second, under the first group (first when there is none).
        rows.insert(rows.begin() + (rows.empty() ? 0 : 1), dmrRow(input));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].roundTop = i == 0;
        rows[i].roundBottom = i + 1 == rows.size();
        rows[i].contentOpacity = rows[i].isCurrent ? kDimmedRowOpacity : 1.0;
    }
    return rows;
}

QVariantList roomPickerRowValues(const QVariantList& groups, const QVariant& currentGroup, const QString& dmrState,
                                 const QVariant& dmrBridgeConfig, bool offersDmr) {
    RoomPickerInput in;
    for (int i = 0; i < groups.size(); ++i) {
        const QVariantMap m = groups[i].toMap();
        bool ok = false;
        const qint64 id = m.value(QStringLiteral("id")).toLongLong(&ok);
        if (!ok) continue;
        in.groups.push_back({id, m.value(QStringLiteral("name")).toString(), m.value(QStringLiteral("type")).toLongLong(),
                             m.value(QStringLiteral("memberCount")).toLongLong(),
                             m.value(QStringLiteral("onlineCount")).toLongLong(), i});
    }
    if (const auto ref = groupRefFrom(currentGroup)) in.currentGroupId = ref->id;
    in.offersDmr = offersDmr;
    in.dmrState = dmrState;
    in.dmrTalkgroup = dmrBridgeConfig.toMap().value(QStringLiteral("talkgroup")).toLongLong();

    QVariantList out;
    for (const RoomPickerRow& r : roomPickerRows(in)) {
        out.append(QVariantMap{{QStringLiteral("kind"), r.isDmr ? QStringLiteral("dmr") : QStringLiteral("group")},
                               {QStringLiteral("id"), QVariant::fromValue<qint64>(r.id)},
                               {QStringLiteral("title"), r.title},
                               {QStringLiteral("subtitle"), r.subtitle},
                               {QStringLiteral("symbol"), r.symbol},
                               {QStringLiteral("accent"), r.accent},
                               {QStringLiteral("countText"), r.countText},
                               {QStringLiteral("countLit"), r.countLit},
                               {QStringLiteral("statusText"), r.status.text},
                               {QStringLiteral("statusDot"), r.status.dot},
                               {QStringLiteral("statusLit"), r.status.lit},
                               {QStringLiteral("isCurrent"), r.isCurrent},
                               {QStringLiteral("roundTop"), r.roundTop},
                               {QStringLiteral("roundBottom"), r.roundBottom},
                               {QStringLiteral("contentOpacity"), r.contentOpacity},
                               {QStringLiteral("group"), r.source >= 0 ? groups[r.source] : QVariant()}});
    }
    return out;
}

}  // namespace ptt::screens

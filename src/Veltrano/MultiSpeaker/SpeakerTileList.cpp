#include "Veltrano/MultiSpeaker/SpeakerTileList.h"

#include <QSet>

#include <algorithm>

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/MultiSpeaker/MultiSpeakerRules.h"

namespace ptt::multispeaker {

namespace {
QList<int> changedRoles(const SpeakerInfo& a, const SpeakerInfo& b) {
    QList<int> roles;
    if (a.callsign != b.callsign) roles << SpeakerTileList::CallsignRole << SpeakerTileList::PrefixRole;
    if (a.audioLevel != b.audioLevel || a.muted != b.muted) roles << SpeakerTileList::AudioLevelRole
                                                                  << SpeakerTileList::ArcEndRole;
    if (a.muted != b.muted || a.isCurrentlyTalking != b.isCurrentlyTalking) {
        roles << SpeakerTileList::MutedRole << SpeakerTileList::TalkingRole << SpeakerTileList::StateColorRole
              << SpeakerTileList::HaloColorRole << SpeakerTileList::BadgeSymbolRole
              << SpeakerTileList::CallsignOpacityRole << SpeakerTileList::MenuTextRole
              << SpeakerTileList::MenuSymbolRole;
    }
    return roles;
}
}  // namespace

bool SpeakerTileList::setSpeakers(const std::vector<SpeakerInfo>& speakers) {
    const int before = count();
    bool keysChanged = false;

    // 1. Rows whose id is gone, back to front so indexes stay valid. A
    //    repeated id keeps only its first entry.
    QSet<QString> wanted;
    std::vector<const SpeakerInfo*> target;
    target.reserve(speakers.size());
    for (const SpeakerInfo& s : speakers) {
        if (wanted.contains(s.id)) continue;
        wanted.insert(s.id);
        target.push_back(&s);
    }
    for (int i = count() - 1; i >= 0; --i) {
        if (wanted.contains(rows_[static_cast<size_t>(i)].id)) continue;
        beginRemoveRows({}, i, i);
        rows_.erase(rows_.begin() + i);
        endRemoveRows();
        keysChanged = true;
    }

    // 2. Walk the wanted order: move a known row up to its place, insert a
    //    new one, update in place what stayed.
    for (size_t pos = 0; pos < target.size(); ++pos) {
        const SpeakerInfo& want = *target[pos];
        const int row = static_cast<int>(pos);
        auto found = std::find_if(rows_.begin() + static_cast<std::ptrdiff_t>(pos), rows_.end(),
                                  [&](const SpeakerInfo& s) { return s.id == want.id; });
        if (found == rows_.end()) {
            beginInsertRows({}, row, row);
            rows_.insert(rows_.begin() + row, want);
            endInsertRows();
            keysChanged = true;
            continue;
        }
        const int from = static_cast<int>(found - rows_.begin());
        if (from != row) {
            beginMoveRows({}, from, from, {}, row);
            SpeakerInfo moved = std::move(*found);
            rows_.erase(found);
            rows_.insert(rows_.begin() + row, std::move(moved));
            endMoveRows();
            keysChanged = true;
        }
        SpeakerInfo& have = rows_[pos];
        const QList<int> roles = changedRoles(have, want);
        if (roles.isEmpty() && have == want) continue;
        have = want;
        emit dataChanged(index(row), index(row), roles);
    }

    if (count() != before) emit countChanged();
    if (keysChanged) emit layoutKeysChanged();
    return keysChanged;
}

int SpeakerTileList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant SpeakerTileList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const SpeakerInfo& s = rows_[static_cast<size_t>(index.row())];
    const TileState state = tileState(s.muted, s.isCurrentlyTalking);
    switch (role) {
        case SpeakerIdRole:
            return s.id;
        // The call sign and its disc's letters as shown.
        case CallsignRole:
            return shownPeerName(s.callsign);
        case PrefixRole:
            return shownPeerName(callsignPrefix(s.callsign));
        case AudioLevelRole:
            return static_cast<double>(s.audioLevel);
        case ArcEndRole:
            return arcEnd(s.audioLevel, s.muted);
        case MutedRole:
            return s.muted;
        case TalkingRole:
            return s.isCurrentlyTalking;
        case StateColorRole:
            return stateColor(state);
        case HaloColorRole:
            return haloColor(s.muted);
        case BadgeSymbolRole:
            return badgeSymbol(state);
        case CallsignOpacityRole:
            return callsignOpacity(s.muted);
        case MenuTextRole:
            return muteMenu(s.muted).text;
        case MenuSymbolRole:
            return muteMenu(s.muted).symbol;
        default:
            return {};
    }
}

QHash<int, QByteArray> SpeakerTileList::roleNames() const {
    return {{SpeakerIdRole, "speakerId"},
            {CallsignRole, "callsign"},
            {PrefixRole, "prefix"},
            {AudioLevelRole, "audioLevel"},
            {ArcEndRole, "arcEnd"},
            {MutedRole, "muted"},
            {TalkingRole, "talking"},
            {StateColorRole, "stateColor"},
            {HaloColorRole, "haloColor"},
            {BadgeSymbolRole, "badgeSymbol"},
            {CallsignOpacityRole, "callsignOpacity"},
            {MenuTextRole, "menuText"},
            {MenuSymbolRole, "menuSymbol"}};
}

}  // namespace ptt::multispeaker

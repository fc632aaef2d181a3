// The group state that login and the talk side need: the list, the current
// group and its device list. The group feature builds on these.
#include <QPointer>

#include <exception>

#include "Veltrano/Core/PTTViewModel.h"

namespace ptt {

void PTTViewModel::setCurrentGroup(std::optional<PttGroup> group) {
    const std::optional<int64_t> id = group ? std::optional<int64_t>(group->id) : std::nullopt;
    currentGroup_ = std::move(group);
    if (currentGroupId_ == id) {
        emit currentGroupChanged();
    } else {
        setCurrentGroupId(id);
    }
}

void PTTViewModel::setCurrentGroupDetail(std::optional<GroupDetail> detail) {
    if (currentGroupDetail_ == detail) return;
    currentGroupDetail_ = std::move(detail);
    emit currentGroupDetailChanged();
}

QCoro::Task<void> PTTViewModel::loadGroups() {
    std::shared_ptr<PlatformClient> platform = services_.platform;
    QPointer<PTTViewModel> self(this);
    std::optional<QList<PttGroup>> loaded;
    std::exception_ptr failure;
    try {
        loaded = co_await platform->getGroups();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (loaded) {
        groups_ = std::move(*loaded);
        emit groupsChanged();
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        checkAndHandleTokenExpired(e);
    }
}

}  // namespace ptt

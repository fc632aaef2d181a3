/*
 * Backs the groups grid by turning the groups model's records into plain maps for the screen and
 * passing the screen's gestures on as joins, reloads and child screens. It keeps no group data of
 * its own: the cells are rebuilt on each read from the shared groups model and the search text,
 * and that model's change signals are re-sent as cell changes. Joins run as detached coroutines
 * that look the group up first and then wait for the platform. The detail and create screens are
 * child objects held by guarded pointers, and a change signal follows each opening or closing.
 */
#include "Veltrano/GroupScreens/GroupsTabModel.h"

#include <QCoroTask>

#include "PTTInfra/Network/ShownPeerText.h"
#include "Veltrano/GroupScreens/GroupDetailModel.h"
#include "Veltrano/GroupScreens/GroupRules.h"
#include "Veltrano/Session/PTTViewModel.h"

namespace ptt::groups {

namespace {

QVariantMap cellValue(const PttGroup& g, bool selected) {
    QVariantMap m = GroupsModel::groupValue(g);
    const QString online = QString::number(static_cast<qlonglong>(g.onlineCount));
    m.insert(QStringLiteral("kind"), QStringLiteral("group"));
    m.insert(QStringLiteral("shownName"), shownPeerName(g.name));
    m.insert(QStringLiteral("icon"), g.typeIcon());
    m.insert(QStringLiteral("isConference"), g.isConferenceMode());
    m.insert(QStringLiteral("selected"), selected);
    m.insert(QStringLiteral("lit"), isLit(g, selected));
    // With 3 online of 10 members a conference card reads "在线: 3 人", while other cards read "在线:
    // 3/10".
    m.insert(QStringLiteral("onlineText"),
             g.isConferenceMode()
                 ? QStringLiteral("在线: ") + online + QStringLiteral(" 人")
                 : QStringLiteral("在线: ") + online + QLatin1Char('/') + QString::number(static_cast<qlonglong>(g.memberCount)));
    return m;
}

}  // namespace

// The groups model is taken by reference from the view model's pointer, so that pointer must not
// be null here and both objects must outlive this one. A change of the current group re-sends the
// cells too, because each cell carries its selected and lit state.
GroupsTabModel::GroupsTabModel(PTTViewModel& viewModel, QObject* parent) : QObject(parent), vm_(viewModel), groupsModel_(*viewModel.groupsModel()) {
    connect(&groupsModel_, &GroupsModel::groupsChanged, this, &GroupsTabModel::cellsChanged);
    connect(&groupsModel_, &GroupsModel::currentGroupChanged, this, &GroupsTabModel::cellsChanged);
    connect(&vm_, &PTTViewModel::isAdminChanged, this, &GroupsTabModel::adminChanged);
}

GroupsTabModel::~GroupsTabModel() = default;

void GroupsTabModel::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    emit cellsChanged();
}

QVariantList GroupsTabModel::cells() const {
    // The 0 is only a filler for having no current group. The separate flag keeps a group whose id
    // is 0 from showing as selected then.
    const int64_t current = groupsModel_.currentGroup() ? groupsModel_.currentGroup()->id : 0;
    const bool hasCurrent = groupsModel_.currentGroup().has_value();
    QVariantList list;
    // An entry without a group marks the place of the DMR card, which gets the id -1 in place of a
    // group id.
    for (const std::optional<PttGroup>& cell : gridCells(groupsModel_.groups(), searchText_)) {
        if (cell) {
            list.append(cellValue(*cell, hasCurrent && current == cell->id));
        } else {
            list.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("dmr")}, {QStringLiteral("id"), -1}});
        }
    }
    return list;
}

bool GroupsTabModel::isEmpty() const {
    // This looks at the whole list, not at the search result, so a search that matches nothing
    // does not count as empty.
    return groupsModel_.groups().isEmpty();
}

bool GroupsTabModel::isAdmin() const {
    return vm_.isAdmin();
}

QObject* GroupsTabModel::detail() const {
    return detail_;
}

QObject* GroupsTabModel::createForm() const {
    return createForm_;
}

void GroupsTabModel::joinGroup(int groupId) {
    const std::optional<PttGroup> found = groupsModel_.groupById(groupId);
    if (!found) return;
    // The lambda captures nothing and takes what it needs as parameters: those are copied into the
    // coroutine's frame, while captures would die with the lambda object at the end of this
    // statement. Dropping the task does not stop the coroutine.
    QCoro::Task<void> task = [](PTTViewModel* vm, GroupsModel* groups, PttGroup group) -> QCoro::Task<void> {
        try {
            co_await groups->joinGroup(group);
        } catch (const std::exception& e) {
            // A failed join ends here with its message shown, and neither the detail nor the list
            // is reloaded.
            vm->setErrorMessage(QString::fromUtf8(e.what()));
            co_return;
        }
        co_await groups->refreshGroupDetail();
        co_await groups->loadGroups();
    }(&vm_, &groupsModel_, *found);
    Q_UNUSED(task);
}

void GroupsTabModel::pressEnded() {
    refresh();
}

void GroupsTabModel::refresh() {
    QCoro::Task<void> task = groupsModel_.loadGroups();
    Q_UNUSED(task);
}

void GroupsTabModel::pullReleased(qreal pulledBy) {
    if (pullRefreshes(pulledBy)) refresh();
}

void GroupsTabModel::enterConference(int groupId) {
    const std::optional<PttGroup> found = groupsModel_.groupById(groupId);
    if (!found) return;
    QCoro::Task<void> task = [](QPointer<GroupsTabModel> self, GroupsModel* groups, PttGroup group) -> QCoro::Task<void> {
        // The group that is already current is not joined again; its room opens at once, without a
        // request.
        if (!groups->currentGroup() || groups->currentGroup()->id != group.id) {
            try {
                co_await groups->joinGroup(group);
            } catch (const std::exception&) {
                co_return;  // the room is simply not entered
            }
            co_await groups->refreshGroupDetail();
        }
        // The tab may be gone after the waits, so the signal goes through the guarded pointer.
        if (self) emit self->enterConferenceMode();
    }(QPointer<GroupsTabModel>(this), &groupsModel_, *found);
    Q_UNUSED(task);
}

void GroupsTabModel::enterDmr() {
    vm_.joinKZVDMR();
    emit enterConferenceMode();
}

void GroupsTabModel::openDetail(int groupId) {
    const std::optional<PttGroup> group = groupsModel_.groupById(groupId);
    if (!group) return;
    // An open detail is replaced. Deletion is deferred so that a detail still running one of its
    // own methods is not destroyed under it.
    if (detail_) detail_->deleteLater();
    detail_ = new GroupDetailModel(vm_, *group, this);
    connect(detail_, &GroupDetailModel::closeRequested, this, &GroupsTabModel::closeDetail);
    detail_->loadDevices();
    emit detailChanged();
}

void GroupsTabModel::closeDetail() {
    if (!detail_) return;
    // This slot is called by the detail's own closeRequested signal, so deleting it directly would
    // destroy the sender during its emission.
    detail_->deleteLater();
    // Cleared before the signal, so that readers answering it already get null.
    detail_ = nullptr;
    emit detailChanged();
    GroupsModel* groups = &groupsModel_;
    // The callback holds the groups model and not this tab, so the reload does not depend on the
    // tab still existing.
    vm_.appClock()->singleShot(kReloadAfterDetail, groups, [groups] {
        QCoro::Task<void> task = groups->loadGroups();
        Q_UNUSED(task);
    });
}

void GroupsTabModel::openCreateForm() {
    // A second call while the form is open keeps that form and what was typed in it.
    if (createForm_) return;
    createForm_ = new GroupEditForm(groupsModel_, std::nullopt, this);
    connect(createForm_, &GroupEditForm::completed, this, &GroupsTabModel::closeCreateForm);
    emit createFormChanged();
}

void GroupsTabModel::closeCreateForm() {
    if (!createForm_) return;
    createForm_->deleteLater();
    createForm_ = nullptr;
    emit createFormChanged();
}

}  // namespace ptt::groups

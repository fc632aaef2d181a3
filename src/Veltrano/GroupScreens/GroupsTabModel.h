#pragma once

// The groups tab: the grid's cells (the DMR card second), the search, the
// joins by long press and by a conference card's button, the DMR entry, the
// create sheet and the detail screen of a tapped card.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <chrono>

namespace ptt {
class GroupsModel;
class PTTViewModel;
}

namespace ptt::groups {

class GroupDetailModel;
class GroupEditForm;

class GroupsTabModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY cellsChanged)
    // {kind: "group" | "dmr", and for a group: id, name, shownName (the name
    // as shown: shownPeerName), type, memberCount, onlineCount, icon,
    // isConference, selected, lit, onlineText}
    Q_PROPERTY(QVariantList cells READ cells NOTIFY cellsChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY cellsChanged)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY adminChanged)
    Q_PROPERTY(QObject* detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(QObject* createForm READ createForm NOTIFY createFormChanged)

public:
    static constexpr std::chrono::milliseconds kReloadAfterDetail{300};

    explicit GroupsTabModel(PTTViewModel& viewModel, QObject* parent = nullptr);
    ~GroupsTabModel() override;

    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    QVariantList cells() const;
    bool isEmpty() const;
    bool isAdmin() const;
    QObject* detail() const;
    QObject* createForm() const;
    GroupDetailModel* detailModel() const { return detail_; }

    // A press held 0.5 s: join, then the current group's detail and the list.
    Q_INVOKABLE void joinGroup(int groupId);
    // Every press that ends reloads the list.
    Q_INVOKABLE void pressEnded();
    Q_INVOKABLE void refresh();
    // The grid (or its empty state) was let go after a pull down past its
    // top by this much.
    Q_INVOKABLE void pullReleased(qreal pulledBy);
    Q_INVOKABLE void enterConference(int groupId);
    // The DMR card's entry.
    Q_INVOKABLE void enterDmr();
    Q_INVOKABLE void openDetail(int groupId);
    // Leaving the detail reloads the list a moment later.
    Q_INVOKABLE void closeDetail();
    Q_INVOKABLE void openCreateForm();
    Q_INVOKABLE void closeCreateForm();

signals:
    void cellsChanged();
    void adminChanged();
    void detailChanged();
    void createFormChanged();
    // A conference room or the DMR room was entered: the voice tab shows it.
    void enterConferenceMode();

private:
    PTTViewModel& vm_;
    // The groups and the current group; their changes come from it.
    GroupsModel& groupsModel_;
    QString searchText_;
    QPointer<GroupDetailModel> detail_;
    QPointer<GroupEditForm> createForm_;
};

}  // namespace ptt::groups

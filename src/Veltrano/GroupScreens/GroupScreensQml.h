#pragma once

#include <memory>

class QQmlEngine;

namespace ptt {
class PTTViewModel;
}

namespace ptt::groups {

class GroupsTabModel;

// Registers the models of the group screens in "Veltrano.Groups 1.0"; the
// components live under "qrc:/veltrano/groups/".
void registerGroupScreenTypes();

// The groups tab's model on an engine that carries the screens' context:
// sets "groupsTab", which the main screen hands to GroupsTabView.
class GroupScreens {
public:
    explicit GroupScreens(PTTViewModel& viewModel);
    ~GroupScreens();
    void install(QQmlEngine& engine);

    GroupsTabModel& tab() { return *tab_; }

    static const char* tabViewUrl() { return "qrc:/veltrano/groups/GroupsTabView.qml"; }

private:
    std::unique_ptr<GroupsTabModel> tab_;
};

}  // namespace ptt::groups

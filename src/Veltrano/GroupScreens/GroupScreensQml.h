#pragma once

#include <QUrl>

#include <memory>

namespace ptt::screens {
class TalkTabScreens;
}

namespace ptt {
class PTTViewModel;
}

namespace ptt::groups {

class GroupsTabModel;

// Registers the models of the group screens in the QML module
// "Veltrano.Groups", which also holds the screens' components.
void registerGroupScreenTypes();

// The groups tab's model, and its screen put on the shell's groups tab
// (GroupsTabView with the model as its required `model`).
class GroupScreens {
public:
    explicit GroupScreens(PTTViewModel& viewModel);
    ~GroupScreens();
    void putOnGroupsTab(screens::TalkTabScreens& tabs) const;

    GroupsTabModel& tab() { return *tab_; }

    static QUrl tabViewUrl() { return QUrl(QStringLiteral("qrc:/qt/qml/Veltrano/Groups/GroupsTabView.qml")); }

private:
    std::unique_ptr<GroupsTabModel> tab_;
};

}  // namespace ptt::groups

/*
 * Makes the group models known to QML and gives the shell the tab's view address with the two
 * objects the view needs. putOnGroupsTab registers the types before it calls setGroups, so they
 * are known before the view can load.
 */
#include "Veltrano/GroupScreens/GroupScreensQml.h"

#include <QQmlEngine>

#include "Veltrano/GroupScreens/GroupDetailModel.h"
#include "Veltrano/GroupScreens/GroupSheets.h"
#include "Veltrano/GroupScreens/GroupsTabModel.h"
#include "Veltrano/Screens/TalkTabScreens.h"

namespace ptt::groups {

void registerGroupScreenTypes() {
    // The initialiser of a local static runs once, however often the function is called. QML may
    // name these types but cannot create them; an attempt reports the text in made.
    static const bool once = [] {
        const QString made = QStringLiteral("made by the groups tab");
        qmlRegisterUncreatableType<GroupsTabModel>("Veltrano.Groups", 1, 0, "GroupsTabModel", made);
        qmlRegisterUncreatableType<GroupDetailModel>("Veltrano.Groups", 1, 0, "GroupDetailModel", made);
        qmlRegisterUncreatableType<GroupEditForm>("Veltrano.Groups", 1, 0, "GroupEditForm", made);
        qmlRegisterUncreatableType<DeviceEditForm>("Veltrano.Groups", 1, 0, "DeviceEditForm", made);
        qmlRegisterUncreatableType<ATConsole>("Veltrano.Groups", 1, 0, "ATConsole", made);
        return true;
    }();
    (void)once;
}

GroupScreens::GroupScreens(PTTViewModel& viewModel) : tab_(std::make_unique<GroupsTabModel>(viewModel)) {}

// Defined here because deleting through the unique_ptr needs the complete GroupsTabModel, which
// the header only declares.
GroupScreens::~GroupScreens() = default;

void GroupScreens::putOnGroupsTab(screens::TalkTabScreens& tabs) const {
    registerGroupScreenTypes();
    // Both objects go in as plain pointers and tab_ keeps the model, so this object has to outlive
    // the view.
    tabs.setGroups({tabViewUrl(),
                    {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(tab_.get()))},
                     {QStringLiteral("talkTab"), QVariant::fromValue(static_cast<QObject*>(&tabs))}}});
}

}  // namespace ptt::groups

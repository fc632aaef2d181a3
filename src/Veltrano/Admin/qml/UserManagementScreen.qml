import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Admin

// "用户管理": the platform's accounts, searched here, with the add and edit
// sheet and the delete confirmation. Loads afresh each time it is shown.
Rectangle {
    id: screen
    required property UserListModel users
    signal exitRequested()
    color: Colors.systemGroupedBackground
    Component.onCompleted: users.show()

    AdminBar {
        id: bar
        anchors { top: parent.top; left: parent.left; right: parent.right }
        title: "用户管理"
        onBack: screen.exitRequested()
        onRefresh: screen.users.load()
    }

    RowLayout {
        id: searchRow
        anchors { top: bar.bottom; horizontalCenter: parent.horizontalCenter; topMargin: 12 }
        width: Math.min(parent.width - 32, 760)
        spacing: 12
        AdminSearchField {
            Layout.fillWidth: true
            placeholder: "搜索用户名、呼号"
            text: screen.users.searchText
            onEdited: (text) => screen.users.searchText = text
        }
        AdminSymbol {
            objectName: "addUserButton"
            name: "plus.circle.fill"; size: 34; color: Colors.blue
            TapHandler { margin: 6; onTapped: screen.users.openAdd() }
        }
    }

    Item {
        id: body
        anchors { top: searchRow.bottom; topMargin: 12; left: parent.left; right: parent.right; bottom: errorText.visible ? errorText.top : parent.bottom }
        BusyIndicator {
            objectName: "usersLoading"
            anchors.centerIn: parent
            scale: 1.5
            visible: screen.users.body === "loading"
            running: visible
        }
        Column {
            objectName: "usersEmpty"
            anchors.centerIn: parent
            spacing: 12
            visible: screen.users.body === "empty"
            AdminSymbol { anchors.horizontalCenter: parent.horizontalCenter; name: "person.3"; size: 56; color: Colors.gray }
            Text { anchors.horizontalCenter: parent.horizontalCenter; text: "暂无用户"; textFormat: Text.PlainText; font.pixelSize: 16; color: Colors.gray }
        }
        ListView {
            objectName: "userList"
            anchors { top: parent.top; bottom: parent.bottom; horizontalCenter: parent.horizontalCenter }
            width: Math.min(parent.width - 32, 760)
            visible: screen.users.body === "list"
            clip: true
            spacing: 12
            model: screen.users
            footer: Item { height: 20 }
            delegate: UserCard {
                width: ListView.view.width
                onEditRequested: screen.users.openEdit(userId)
                onDeleteRequested: screen.users.askDelete(userId)
                onSwitchTapped: screen.users.setUserEnabled(userId, !switchOn)
            }
        }
    }

    Text {
        id: errorText
        objectName: "usersError"
        anchors { bottom: parent.bottom; left: parent.left; right: parent.right; margins: 16 }
        visible: screen.users.errorMessage !== ""
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        text: screen.users.errorMessage; textFormat: Text.PlainText
        font.pixelSize: 14; color: Colors.red
    }

    AdminAlert {
        objectName: "deleteUserAlert"
        shown: screen.users.showDeleteAlert
        title: "删除用户"
        message: screen.users.deleteMessage
        cancelText: "取消"
        confirmText: "删除"
        destructive: true
        onCancelled: screen.users.cancelDelete()
        onConfirmed: screen.users.confirmDelete()
    }

    UserEditSheet { form: screen.users.form }
}

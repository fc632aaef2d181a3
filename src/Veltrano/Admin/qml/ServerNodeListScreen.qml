import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Admin

// "节点管理": the platform's server nodes in its order, searched here, with
// the create and edit sheet, the delete confirmation and the error alert.
// Loads afresh each time it is shown; pulling the list down reloads it.
Rectangle {
    id: screen
    required property ServerNodeListModel nodes
    signal exitRequested()
    color: Colors.systemGroupedBackground
    Component.onCompleted: nodes.show()

    AdminBar {
        id: bar
        anchors { top: parent.top; left: parent.left; right: parent.right }
        title: "节点管理"
        showsRefresh: false
        onBack: screen.exitRequested()
    }

    RowLayout {
        id: searchRow
        anchors { top: bar.bottom; horizontalCenter: parent.horizontalCenter; topMargin: 12 }
        width: Math.min(parent.width - 32, 760)
        spacing: 12
        AdminSearchField {
            Layout.fillWidth: true
            implicitHeight: 44
            placeholder: "搜索名称、呼号"
            text: screen.nodes.searchText
            onEdited: (text) => screen.nodes.searchText = text
        }
        Rectangle {
            objectName: "addNodeButton"
            implicitWidth: addRow.implicitWidth + 32
            implicitHeight: 44
            radius: 10
            color: Colors.systemBackground
            Row {
                id: addRow
                anchors.centerIn: parent
                spacing: 4
                AdminSymbol { name: "plus"; size: 18; anchors.verticalCenter: parent.verticalCenter }
                Text { text: "新建"; textFormat: Text.PlainText; font.pixelSize: 15; font.weight: Font.Medium; anchors.verticalCenter: parent.verticalCenter }
            }
            MouseArea { anchors.fill: parent; onClicked: screen.nodes.openAdd() }
        }
    }

    Item {
        id: body
        anchors { top: searchRow.bottom; topMargin: 12; left: parent.left; right: parent.right; bottom: parent.bottom }
        Column {
            objectName: "nodesLoading"
            anchors.centerIn: parent
            spacing: 8
            visible: screen.nodes.body === "loading"
            BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible }
            Text { anchors.horizontalCenter: parent.horizontalCenter; text: "加载中..."; textFormat: Text.PlainText; font.pixelSize: 14; color: Colors.gray }
        }
        Column {
            objectName: "nodesEmpty"
            anchors.centerIn: parent
            spacing: 16
            visible: screen.nodes.body === "empty"
            AdminSymbol { anchors.horizontalCenter: parent.horizontalCenter; name: "server.rack"; size: 48; color: Colors.gray }
            Text { anchors.horizontalCenter: parent.horizontalCenter; text: "暂无节点"; textFormat: Text.PlainText; font.pixelSize: 16; color: Colors.gray }
        }
        ListView {
            id: list
            objectName: "nodeList"
            anchors { top: parent.top; bottom: parent.bottom; horizontalCenter: parent.horizontalCenter }
            width: Math.min(parent.width - 32, 760)
            visible: screen.nodes.body === "list"
            clip: true
            spacing: 12
            model: screen.nodes
            footer: Item { height: 20 }
            // Pull to refresh: a drag well past the top reloads on release.
            onDragEnded: if (contentY < originY - 80) screen.nodes.load()
            delegate: ServerNodeCard {
                width: ListView.view.width
                onToggleRequested: screen.nodes.toggleStatus(nodeId)
                onEditRequested: screen.nodes.openEdit(nodeId)
                onDeleteRequested: screen.nodes.askDelete(nodeId)
            }
        }
    }

    AdminAlert {
        objectName: "deleteNodeAlert"
        shown: screen.nodes.showDeleteAlert
        title: "删除节点"
        message: screen.nodes.deleteMessage
        cancelText: "取消"
        confirmText: "删除"
        destructive: true
        onCancelled: screen.nodes.cancelDelete()
        onConfirmed: screen.nodes.confirmDelete()
    }

    AdminAlert {
        objectName: "nodeErrorAlert"
        shown: screen.nodes.errorMessage !== "" && !screen.nodes.form.isOpen
        title: "错误"
        message: screen.nodes.errorMessage
        confirmText: "确定"
        onConfirmed: screen.nodes.dismissError()
    }

    ServerNodeEditSheet { form: screen.nodes.form }
}

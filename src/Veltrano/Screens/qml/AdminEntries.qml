import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style

// The administrators' rows (while the settings tab has no section of its
// own for them): each pushes its screen over the window until the screen
// asks to leave.
ColumnLayout {
    id: entries
    // [{source, properties}] for nodes, users and registrations.
    property var screens: []
    spacing: 0

    function push(slot) {
        pushedLoader.setSource(slot.source, slot.properties)
        pushed.open()
    }

    Repeater {
        model: entries.screens.length === 3 ? [
            { name: "nodes", icon: "server.rack", color: "orange", title: "节点管理", subtitle: "管理服务器互联节点" },
            { name: "users", icon: "person.2.fill", color: "blue", title: "用户管理", subtitle: "管理用户账号、权限" },
            { name: "registrations", icon: "person.fill", color: "purple", title: "注册管理", subtitle: "审核用户注册申请" }
        ] : []
        delegate: Rectangle {
            required property var modelData
            required property int index
            objectName: "adminRow_" + modelData.name
            Layout.fillWidth: true
            implicitHeight: 56
            color: Colors.systemBackground
            RowLayout {
                anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
                spacing: 12
                Text {
                    Layout.preferredWidth: 28
                    text: Symbols.glyph(modelData.icon); textFormat: Text.PlainText
                    font.family: Symbols.fontFamily; font.pixelSize: 20
                    horizontalAlignment: Text.AlignHCenter
                    color: Colors.named(modelData.color)
                }
                Column {
                    Layout.fillWidth: true
                    Text { text: modelData.title; textFormat: Text.PlainText; font.pixelSize: 17 }
                    Text { text: modelData.subtitle; textFormat: Text.PlainText; font.pixelSize: 12; color: Colors.gray }
                }
                Text {
                    text: Symbols.glyph("chevron.right"); textFormat: Text.PlainText
                    font.family: Symbols.fontFamily; font.pixelSize: 18; color: Colors.systemGray3
                }
            }
            Rectangle { anchors { bottom: parent.bottom; left: parent.left; leftMargin: 56; right: parent.right } height: 1; color: Colors.systemGray6 }
            MouseArea { anchors.fill: parent; onClicked: entries.push(entries.screens[index]) }
        }
    }
    Item { visible: entries.screens.length === 3; Layout.preferredHeight: 16 }

    Popup {
        id: pushed
        objectName: "adminScreen"
        parent: Overlay.overlay
        width: parent ? parent.width : 390
        height: parent ? parent.height : 844
        padding: 0
        modal: true
        closePolicy: Popup.NoAutoClose
        contentItem: Loader { id: pushedLoader }
        onClosed: pushedLoader.source = ""
    }
    Connections {
        target: pushedLoader.item
        ignoreUnknownSignals: true
        function onExitRequested() { pushed.close() }
    }
}

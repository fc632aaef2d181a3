import QtQuick
import QtQuick.Layouts
import Veltrano.Style

// One server node: name and status, address and port, owner, and the
// configure, delete and running switch actions.
AdminCard {
    id: card
    required property var nodeId
    required property string name
    required property string statusText
    required property bool running
    required property string addressLine
    required property string owner
    signal toggleRequested()
    signal editRequested()
    signal deleteRequested()
    readonly property color statusColor: running ? Colors.green : Colors.gray
    objectName: "nodeCard_" + nodeId

    ColumnLayout {
        width: parent.width
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12
            Rectangle {
                Layout.alignment: Qt.AlignTop
                width: 50; height: 50; radius: 12
                color: Qt.rgba(Colors.blue.r, Colors.blue.g, Colors.blue.b, 0.1)
                AdminSymbol { anchors.centerIn: parent; name: "antenna.radiowaves.left.and.right"; size: 22; color: Colors.blue }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    FittedName { Layout.fillWidth: true; name: card.name; font.pixelSize: 17; font.weight: Font.Medium }
                    Rectangle { width: 8; height: 8; radius: 4; color: card.statusColor }
                    Text { objectName: "nodeStatus"; text: card.statusText; textFormat: Text.PlainText; font.pixelSize: 13; color: card.statusColor }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    AdminSymbol { name: "server.rack"; size: 12; color: Colors.gray }
                    FittedName { objectName: "nodeAddress"; Layout.fillWidth: true; name: card.addressLine; font.pixelSize: 14; color: Colors.gray }
                }
                RowLayout {
                    visible: card.owner !== ""
                    Layout.fillWidth: true
                    spacing: 6
                    AdminSymbol { name: "person"; size: 12; color: Colors.gray }
                    FittedName { Layout.fillWidth: true; name: "所有者: " + card.owner; font.pixelSize: 14; color: Colors.gray }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; height: 1; color: Colors.systemGray6 }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16
            Layout.preferredHeight: 52
            spacing: 0
            Row {
                objectName: "editNode"
                spacing: 6
                AdminSymbol { name: "gearshape"; size: 14; color: Colors.gray; anchors.verticalCenter: parent.verticalCenter }
                Text { text: "配置"; textFormat: Text.PlainText; font.pixelSize: 14; color: Colors.gray }
                TapHandler { margin: 8; onTapped: card.editRequested() }
            }
            Item { width: 24 }
            Row {
                objectName: "deleteNode"
                spacing: 6
                AdminSymbol { name: "trash"; size: 14; color: Colors.red; anchors.verticalCenter: parent.verticalCenter }
                Text { text: "删除"; textFormat: Text.PlainText; font.pixelSize: 14; color: Colors.red }
                TapHandler { margin: 8; onTapped: card.deleteRequested() }
            }
            Item { Layout.fillWidth: true }
            Text { text: "ON"; textFormat: Text.PlainText; font.pixelSize: 13; font.weight: Font.Medium; color: card.statusColor; Layout.rightMargin: 8 }
            AdminSwitch {
                objectName: "nodeSwitch"
                on: card.running
                onTapped: card.toggleRequested()
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Veltrano.Style

// One account: avatar and role, names, phone and creation time, the status
// switch, and the edit and delete actions.
AdminCard {
    id: card
    required property var userId
    required property string displayName
    required property string name
    required property string phone
    required property string createTime
    required property bool isAdmin
    required property bool switchOn
    signal editRequested()
    signal deleteRequested()
    signal switchTapped()
    readonly property color roleColor: isAdmin ? Colors.orange : Colors.blue
    objectName: "userCard_" + userId

    ColumnLayout {
        width: parent.width
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12
            Rectangle {
                Layout.alignment: Qt.AlignTop
                width: 48; height: 48; radius: 24
                color: Qt.rgba(card.roleColor.r, card.roleColor.g, card.roleColor.b, 0.15)
                AdminSymbol {
                    anchors.centerIn: parent
                    name: card.isAdmin ? "person.badge.shield.checkmark.fill" : "person.fill"
                    size: 26; color: card.roleColor
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    FittedName {
                        Layout.maximumWidth: implicitWidth
                        Layout.fillWidth: implicitWidth > width
                        name: card.displayName
                        font.pixelSize: 17; font.weight: Font.DemiBold
                    }
                    Rectangle {
                        objectName: "adminBadge"
                        visible: card.isAdmin
                        implicitWidth: badgeText.implicitWidth + 12
                        implicitHeight: badgeText.implicitHeight + 4
                        radius: 4
                        color: Qt.rgba(Colors.orange.r, Colors.orange.g, Colors.orange.b, 0.2)
                        Text { id: badgeText; anchors.centerIn: parent; text: "管理员"; textFormat: Text.PlainText; font.pixelSize: 11; color: Colors.orange }
                    }
                    Item { Layout.fillWidth: true }
                }
                FittedName { visible: card.name !== ""; Layout.fillWidth: true; name: "姓名: " + card.name; font.pixelSize: 12; color: Colors.gray }
                FittedName { Layout.fillWidth: true; name: "手机: " + card.phone; font.pixelSize: 12; color: Colors.gray }
                Text { visible: card.createTime !== ""; Layout.fillWidth: true; elide: Text.ElideRight; text: "创建: " + card.createTime; textFormat: Text.PlainText; font.pixelSize: 11; color: Colors.gray }
            }
            AdminSwitch {
                objectName: "userSwitch"
                Layout.alignment: Qt.AlignVCenter
                on: card.switchOn
                onTapped: card.switchTapped()
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Colors.systemGray6 }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16
            Layout.preferredHeight: 44
            Row {
                objectName: "editUser"
                spacing: 4
                AdminSymbol { name: "pencil"; size: 16; color: Colors.blue; anchors.verticalCenter: parent.verticalCenter }
                Text { text: "编辑"; textFormat: Text.PlainText; font.pixelSize: 14; color: Colors.blue }
                TapHandler { margin: 8; onTapped: card.editRequested() }
            }
            Item { Layout.fillWidth: true }
            Row {
                objectName: "deleteUser"
                spacing: 4
                AdminSymbol { name: "trash"; size: 16; color: Colors.red; anchors.verticalCenter: parent.verticalCenter }
                Text { text: "删除"; textFormat: Text.PlainText; font.pixelSize: 14; color: Colors.red }
                TapHandler { margin: 8; onTapped: card.deleteRequested() }
            }
        }
    }
}

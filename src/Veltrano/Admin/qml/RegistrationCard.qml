import QtQuick
import QtQuick.Layouts
import Veltrano.Style

// One registration request: status avatar and badge, station label, the
// applicant's details, and review (pending only) and delete.
AdminCard {
    id: card
    required property var registrationId
    required property string stationLabel
    required property string phone
    required property string createTime
    required property string note
    required property string statusText
    required property string statusColor
    required property string statusSymbol
    required property bool reviewable
    signal reviewRequested()
    signal deleteRequested()
    readonly property color tint: Colors.named(statusColor)
    objectName: "registrationCard_" + registrationId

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
                color: Qt.rgba(card.tint.r, card.tint.g, card.tint.b, 0.15)
                AdminSymbol { anchors.centerIn: parent; name: card.statusSymbol; size: 26; color: card.tint }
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
                        name: card.stationLabel
                        font.pixelSize: 17; font.weight: Font.DemiBold
                    }
                    Rectangle {
                        objectName: "statusBadge"
                        implicitWidth: badgeText.implicitWidth + 12
                        implicitHeight: badgeText.implicitHeight + 4
                        radius: 4
                        color: Qt.rgba(card.tint.r, card.tint.g, card.tint.b, 0.2)
                        Text { id: badgeText; anchors.centerIn: parent; text: card.statusText; textFormat: Text.PlainText; font.pixelSize: 11; color: card.tint }
                    }
                    Item { Layout.fillWidth: true }
                }
                FittedName { Layout.fillWidth: true; name: "用户名: " + card.phone; font.pixelSize: 12; color: Colors.gray }
                Text { visible: card.createTime !== ""; Layout.fillWidth: true; elide: Text.ElideRight; text: "申请时间: " + card.createTime; textFormat: Text.PlainText; font.pixelSize: 11; color: Colors.gray }
                Text { visible: card.note !== ""; Layout.fillWidth: true; wrapMode: Text.Wrap; maximumLineCount: 3; elide: Text.ElideRight; text: "备注: " + card.note; textFormat: Text.PlainText; font.pixelSize: 11; color: Colors.gray }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Colors.systemGray6 }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16
            Layout.preferredHeight: 44
            Row {
                objectName: "reviewRegistration"
                visible: card.reviewable
                spacing: 4
                AdminSymbol { name: "checkmark.circle"; size: 16; color: Colors.blue; anchors.verticalCenter: parent.verticalCenter }
                Text { text: "审核"; textFormat: Text.PlainText; font.pixelSize: 14; color: Colors.blue }
                TapHandler { margin: 8; onTapped: card.reviewRequested() }
            }
            Text { visible: !card.reviewable; text: card.statusText; textFormat: Text.PlainText; font.pixelSize: 14; color: Colors.gray }
            Item { Layout.fillWidth: true }
            Row {
                objectName: "deleteRegistration"
                spacing: 4
                AdminSymbol { name: "trash"; size: 16; color: Colors.red; anchors.verticalCenter: parent.verticalCenter }
                Text { text: "删除"; textFormat: Text.PlainText; font.pixelSize: 14; color: Colors.red }
                TapHandler { margin: 8; onTapped: card.deleteRequested() }
            }
        }
    }
}

import QtQuick
import Veltrano.Style
import Veltrano.Conference

// The room switcher's sheet: "切换会议房间" over a list of every group it is
// given, sorted by id; the current room is marked and does not take taps.
// It neither joins nor closes by itself (a drag down asks to close).
Rectangle {
    id: sheet
    required property ConferenceRoomPickerModel model
    signal closeRequested()
    implicitWidth: 390
    implicitHeight: 500
    color: "#F2F2F7"
    radius: 12

    // The grabber and the drag that closes the sheet.
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 6
        width: 36; height: 5; radius: 2.5
        color: "#C7C7CC"
    }
    Text {
        id: title
        objectName: "roomPickerTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 18
        text: sheet.model.title
        textFormat: Text.PlainText
        color: "black"
        font.pixelSize: 17
        font.weight: Font.DemiBold
    }
    MouseArea {
        anchors.left: parent.left
        anchors.right: parent.right
        height: title.y + title.height + 8
        property real startY: 0
        onPressed: (mouse) => startY = mouse.y
        onReleased: (mouse) => { if (mouse.y - startY > 40) sheet.closeRequested() }
    }

    ListView {
        id: list
        objectName: "roomPickerList"
        anchors.fill: parent
        anchors.topMargin: title.y + title.height + 16
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        clip: true
        spacing: 0
        model: sheet.model.rows
        delegate: Rectangle {
            id: rowItem
            required property var modelData
            required property int index
            objectName: "roomRow" + modelData.id
            width: ListView.view.width
            height: 56
            color: "transparent"
            enabled: !modelData.current

            // The group's card: rounded at the list's two ends only.
            Rectangle {
                anchors.fill: parent
                radius: rowItem.index === 0 || rowItem.index === list.count - 1 ? 10 : 0
                color: "white"
                Rectangle {
                    visible: rowItem.index === 0 && list.count > 1
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: parent.radius
                    color: "white"
                }
                Rectangle {
                    visible: rowItem.index === list.count - 1 && list.count > 1
                    anchors.top: parent.top
                    width: parent.width
                    height: parent.radius
                    color: "white"
                }
            }

            MouseArea {
                anchors.fill: parent
                onClicked: sheet.model.pick(rowItem.modelData.id)
            }
            Row {
                opacity: rowItem.modelData.current ? 0.5 : 1.0
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                Rectangle {
                    width: 40; height: 40; radius: 20
                    color: Qt.rgba(Qt.color(rowItem.modelData.badgeColor).r, Qt.color(rowItem.modelData.badgeColor).g,
                                   Qt.color(rowItem.modelData.badgeColor).b, 0.2)
                    ConferenceSymbol {
                        anchors.centerIn: parent
                        name: rowItem.modelData.badgeIcon
                        size: 16
                        color: rowItem.modelData.badgeColor
                    }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    FittedName {
                        width: rowItem.width - 40 - 10 - 12 - counts.width - 12 - (check.visible ? check.width + 8 : 0) - 8
                        name: rowItem.modelData.name
                        color: "black"
                        font.pixelSize: 15
                        font.weight: Font.Medium
                    }
                    Text {
                        text: rowItem.modelData.channelText
                        textFormat: Text.PlainText
                        color: "#8E8E93"
                        font.pixelSize: 12
                        font.family: "monospace"
                    }
                }
            }
            Row {
                opacity: rowItem.modelData.current ? 0.5 : 1.0
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Row {
                    id: counts
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        anchors.baseline: people.baseline
                        text: rowItem.modelData.countText
                        textFormat: Text.PlainText
                        color: rowItem.modelData.countGreen ? "#30D158" : "#8E8E93"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }
                    Text {
                        id: people
                        text: "人"
                        textFormat: Text.PlainText
                        color: "#8E8E93"
                        font.pixelSize: 12
                    }
                }
                ConferenceSymbol {
                    id: check
                    anchors.verticalCenter: parent.verticalCenter
                    visible: rowItem.modelData.current
                    name: "checkmark.circle.fill"
                    size: 20
                    color: "#00D4FF"
                }
            }
            Rectangle {
                visible: rowItem.index < list.count - 1
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.leftMargin: 62
                anchors.right: parent.right
                height: 1
                color: "#E5E5EA"
            }
        }
    }
}

import QtQuick
import Veltrano.Conference
import Veltrano.Style

// The room's header: back to the groups, the room button (name, channel,
// online count; opens the room switcher), and the session clock with the
// latency when there is one. The switcher is a sheet over the window.
Item {
    id: bar
    required property ConferenceTopBarModel model
    // The top safe-area inset the hosting screen wants kept clear.
    property real topInset: 0
    implicitHeight: row.height + topInset
    implicitWidth: 390

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.3)
    }

    Item {
        id: row
        y: bar.topInset
        width: parent.width
        height: Math.max(back.height, room.height, status.height) + 20

        MouseArea {
            id: back
            objectName: "topBarBack"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: backRow.implicitWidth
            height: Math.max(backRow.implicitHeight, 32)
            onClicked: bar.model.exit()
            Row {
                id: backRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                ConferenceSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.left"
                    size: 16
                    font.weight: Font.DemiBold
                    color: Qt.rgba(1, 1, 1, 0.9)
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "返回群组"
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.9)
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
            }
        }

        MouseArea {
            id: room
            objectName: "topBarRoom"
            anchors.centerIn: parent
            // The title gets the room between the back button and the
            // status column.
            readonly property real titleRoom: Math.max(40, parent.width - 2 * Math.max(back.width, status.width)
                                                           - 2 * 16 - 16 - chevron.width - 6)
            width: roomRow.implicitWidth
            height: roomRow.implicitHeight
            onClicked: bar.model.openRoomPicker()
            Row {
                id: roomRow
                anchors.centerIn: parent
                spacing: 6
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    FittedName {
                        objectName: "topBarTitle"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(implicitWidth, room.titleRoom)
                        name: bar.model.groupName
                        horizontalAlignment: Text.AlignHCenter
                        color: "white"
                        font.pixelSize: 15
                        font.bold: true
                    }
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 6
                        Text {
                            objectName: "topBarChannel"
                            anchors.verticalCenter: parent.verticalCenter
                            text: bar.model.channelNumber
                            textFormat: Text.PlainText
                            color: "#00D4FF"
                            font.pixelSize: 10
                            font.weight: Font.Medium
                            font.family: "monospace"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "•"
                            textFormat: Text.PlainText
                            color: Qt.rgba(1, 1, 1, 0.3)
                            font.pixelSize: 8
                        }
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 5; height: 5; radius: 2.5
                                color: "#30D158"
                            }
                            Text {
                                objectName: "topBarOnline"
                                text: bar.model.onlineText
                                textFormat: Text.PlainText
                                color: "#30D158"
                                font.pixelSize: 10
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                }
                ConferenceSymbol {
                    id: chevron
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.up.chevron.down"
                    size: 12
                    color: "#00D4FF"
                }
            }
        }

        Column {
            id: status
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Row {
                anchors.right: parent.right
                spacing: 3
                ConferenceSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "clock"
                    size: 10
                    color: Qt.rgba(1, 1, 1, 0.7)
                }
                Text {
                    objectName: "topBarClock"
                    text: bar.model.clockText
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.7)
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    font.family: "monospace"
                }
            }
            Row {
                objectName: "topBarLatency"
                anchors.right: parent.right
                visible: bar.model.hasLatency
                spacing: 3
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 5; height: 5; radius: 2.5
                    color: bar.model.hasLatency ? bar.model.latencyColor : "transparent"
                }
                Text {
                    text: bar.model.latencyText
                    textFormat: Text.PlainText
                    color: bar.model.hasLatency ? bar.model.latencyColor : "transparent"
                    font.pixelSize: 9
                    font.weight: Font.Medium
                    font.family: "monospace"
                }
            }
        }
    }

    // The switcher sheet, over the whole window while open.
    Loader {
        objectName: "topBarPickerLoader"
        active: bar.model.showRoomPicker
        parent: bar.Window.contentItem ? bar.Window.contentItem : bar
        anchors.fill: parent
        z: 1000
        sourceComponent: Item {
            // The sheet on top takes the keyboard, so Escape closes it as a
            // swipe down would.
            focus: true
            Keys.onEscapePressed: bar.model.closeRoomPicker()
            Component.onCompleted: forceActiveFocus()
            MouseArea {
                // A tap beside the sheet closes it, as a swipe down would.
                anchors.fill: parent
                onClicked: bar.model.closeRoomPicker()
                Rectangle { anchors.fill: parent; color: Qt.rgba(0, 0, 0, 0.4) }
            }
            ConferenceRoomPicker {
                objectName: "topBarPicker"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                width: Math.min(parent.width, 600)
                height: Math.min(parent.height - 40, Math.max(parent.height * 0.6, 320))
                model: bar.model.roomPicker
                onCloseRequested: bar.model.closeRoomPicker()
            }
        }
    }
}

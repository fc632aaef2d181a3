import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.MultiSpeaker
import Veltrano.Screens

// The multi-speaker room over the whole window: the mode badge and the
// room's top bar, the speaker tiles, and the talk area below.
Item {
    id: screen
    required property MultiSpeakerRoomModel room
    signal exitRequested()
    objectName: "multiSpeakerRoom"

    Component.onCompleted: room.appear()
    Component.onDestruction: room.disappear()

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: "#0D0D1A" }
            GradientStop { position: 0.5; color: "#1A1A2E" }
            GradientStop { position: 1; color: "#16213E" }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 4
            RoomModeBadge {
                objectName: "modeBadge"
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 4
                title: screen.room.modeBadgeTitle
                codec: screen.room.modeBadgeCodec
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 12
                ToolButton {
                    objectName: "exitRoom"
                    contentItem: Symbol { name: "chevron.backward"; size: 20; color: "#00D4FF" }
                    onClicked: screen.exitRequested()
                }
                Column {
                    Layout.fillWidth: true
                    Text {
                        objectName: "roomName"
                        width: parent.width
                        text: screen.room.groupName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: "white"
                        font { pixelSize: 16; bold: true }
                    }
                    Text {
                        objectName: "roomChannel"
                        text: screen.room.channelText + " · " + screen.room.onlineCount + " 在线"
                        textFormat: Text.PlainText
                        color: Qt.rgba(1, 1, 1, 0.6)
                        font { pixelSize: 11; family: "monospace" }
                    }
                }
            }
        }

        Item { Layout.preferredHeight: 12 }

        SpeakerGrid {
            Layout.fillWidth: true
            Layout.fillHeight: true
            room: screen.room
        }

        Item { Layout.preferredHeight: 8 }
        Item { Layout.fillWidth: true; Layout.preferredHeight: 260 }
        Item { Layout.preferredHeight: 40 }
    }
}

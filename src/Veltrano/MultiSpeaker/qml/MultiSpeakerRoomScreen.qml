import QtQuick
import QtQuick.Layouts
import Veltrano.Conference
import Veltrano.MultiSpeaker
import Veltrano.Screens

// The multi-speaker room over the whole window: the rooms' backdrop, the
// mode badge over the rooms' top bar, the speaker tiles, the panel of the
// station heard and the neon talk button.
Item {
    id: screen
    required property MultiSpeakerRoomModel room
    required property ConferenceTopBarModel topBar
    required property NeonTalkButtonModel talkButton
    signal exitRequested()
    objectName: "multiSpeakerRoom"

    Component.onCompleted: room.appear()
    Component.onDestruction: room.disappear()

    // The top bar follows the room (the app ties its model to the room's);
    // leaving is the screen's.
    Connections {
        target: screen.topBar
        function onExitRequested() { screen.exitRequested() }
    }

    ConferenceBackground { anchors.fill: parent }
    // The room covers the shell: no touch goes through to what lies below.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            RoomModeBadge {
                objectName: "modeBadge"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                Layout.bottomMargin: 4
                title: screen.room.modeBadgeTitle
                codec: screen.room.modeBadgeCodec
            }
            ConferenceTopBar {
                Layout.fillWidth: true
                model: screen.topBar
            }
            KeyringNotice {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: visible ? 4 : 0
                text: screen.room.notice
                onDismissed: screen.room.dismissNotice()
            }
        }

        Item { Layout.preferredHeight: 12 }

        SpeakerGrid {
            Layout.fillWidth: true
            Layout.fillHeight: true
            room: screen.room
        }

        Item { Layout.preferredHeight: 8 }

        ConferenceSpeakerPanel {
            objectName: "speakerPanel"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 12
            speaker: screen.room.speaker
            hasSpeaker: screen.room.hasSpeaker
            isTalking: screen.room.isTalking
            myCallsign: screen.room.myCallsign
            pttMode: screen.talkButton.pttMode
        }

        NeonTalkButton {
            Layout.fillWidth: true
            Layout.preferredHeight: 260
            model: screen.talkButton
        }

        Item { Layout.preferredHeight: 40 }
    }
}

import QtQuick
import QtQuick.Layouts
import Veltrano.Conference
import Veltrano.Screens

// The conference room over the whole window: the header, the floating
// comments and the caption, who holds the floor, the talk button and the
// audio controls; at the bottom the online members and the comment input.
// The screen tells its model when it shows and when it goes.
Item {
    id: screen
    required property ConferenceRoomModel model
    signal exitRequested()

    Component.onCompleted: model.shown()
    Component.onDestruction: model.hidden()
    Connections {
        target: screen.model
        function onExitRequested() { screen.exitRequested() }
    }

    ConferenceBackground { anchors.fill: parent }

    ColumnLayout {
        id: mainColumn
        anchors { top: parent.top; left: parent.left; right: parent.right; bottom: bottomArea.top }
        spacing: 0

        ConferenceTopBar {
            Layout.fillWidth: true
            model: screen.model.topBar
        }
        KeyringNotice {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: visible ? 4 : 0
            text: screen.model.notice
            onDismissed: screen.model.dismissNotice()
        }
        Item { Layout.fillHeight: true; Layout.minimumHeight: 4 }
        ConferenceComments {
            objectName: "conferenceComments"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 8
            Layout.preferredHeight: implicitHeight
            visible: comments.count > 0
            comments: screen.model.comments
        }
        LiveCaption {
            objectName: "conferenceCaption"
            Layout.fillWidth: true
            Layout.leftMargin: 40
            Layout.rightMargin: 40
            Layout.bottomMargin: 8
            text: screen.model.caption
            visible: opacity > 0
            opacity: screen.model.caption.length > 0 ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
        }
        ConferenceSpeakerPanel {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 20
            speaker: screen.model.speakerName
            hasSpeaker: screen.model.hasSpeaker
            isTalking: screen.model.isTalking
            myCallsign: screen.model.myCallsign
            pttMode: screen.model.talkButton.pttMode
        }
        // The button keeps its 260 where there is room and shrinks on a
        // short window, so nothing below it is pushed off.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 260
            Layout.minimumHeight: 150
            Layout.maximumHeight: 260
            Layout.fillHeight: true
            NeonTalkButton {
                anchors.centerIn: parent
                model: screen.model.talkButton
                scale: Math.min(1, parent.height / 260)
            }
        }
        ConferenceAudioPanel {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            Layout.bottomMargin: 8
            model: screen.model.audioPanel
        }
    }

    Column {
        id: bottomArea
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        bottomPadding: 8

        Row {
            x: 20
            spacing: 4
            height: 24
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "在线成员"
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.5)
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "onlineMembersCount"
                anchors.verticalCenter: parent.verticalCenter
                text: "(" + screen.model.onlineCount + ")"
                textFormat: Text.PlainText
                color: "#00D4FF"
                font.pixelSize: 11
            }
        }
        MemberStrip {
            objectName: "memberStrip"
            width: parent.width
            height: 80
            visible: screen.model.hasMembers
            members: screen.model.members
        }
        Item { width: 1; height: 8 }
        CommentInput {
            x: 16
            width: parent.width - 32
            model: screen.model
        }
    }
}

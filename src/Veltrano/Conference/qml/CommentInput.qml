import QtQuick
import QtQuick.Controls
import Veltrano.Style
import Veltrano.Conference

// The comment button, and the open input row with its send and close
// buttons. The text and the open state are the screen model's.
Item {
    id: input
    required property ConferenceRoomModel model
    implicitHeight: 44

    Item {
        anchors.fill: parent
        visible: !input.model.showInput
        Rectangle {
            objectName: "openCommentInput"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 44
            height: 44
            radius: 22
            color: Qt.rgba(1, 1, 1, 0.15)
            Text {
                anchors.centerIn: parent
                text: ConferenceUi.glyph("message.fill")
                textFormat: Text.PlainText
                font.family: Symbols.fontFamily
                font.pixelSize: 20
                color: "#00D4FF"
            }
            MouseArea { anchors.fill: parent; onClicked: input.model.openInput() }
        }
    }

    Row {
        anchors.fill: parent
        spacing: 8
        visible: input.model.showInput
        TextField {
            id: field
            objectName: "commentField"
            width: parent.width - send.width - close.width - 16
            height: 40
            anchors.verticalCenter: parent.verticalCenter
            placeholderText: "输入弹幕..."
            placeholderTextColor: Qt.rgba(1, 1, 1, 0.4)
            color: "white"
            font.pixelSize: 15
            leftPadding: 12
            rightPadding: 12
            background: Rectangle { radius: 20; color: Qt.rgba(1, 1, 1, 0.15) }
            text: input.model.draftText
            onTextEdited: input.model.draftText = text
            onAccepted: input.model.sendComment()
            onActiveFocusChanged: input.model.inputFocused = activeFocus
        }
        Rectangle {
            id: send
            objectName: "sendComment"
            anchors.verticalCenter: parent.verticalCenter
            width: sendLabel.implicitWidth + 32
            height: 36
            radius: 18
            color: "#00D4FF"
            Text {
                id: sendLabel
                anchors.centerIn: parent
                text: "发送"
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 14
                font.weight: Font.Medium
            }
            MouseArea { anchors.fill: parent; onClicked: input.model.sendComment() }
        }
        Text {
            id: close
            objectName: "closeCommentInput"
            anchors.verticalCenter: parent.verticalCenter
            text: ConferenceUi.glyph("xmark.circle.fill")
            textFormat: Text.PlainText
            font.family: Symbols.fontFamily
            font.pixelSize: 24
            color: Qt.rgba(1, 1, 1, 0.6)
            MouseArea { anchors.fill: parent; anchors.margins: -8; onClicked: input.model.closeInput() }
        }
    }

    // Opening the row puts the keyboard on the field at once.
    Connections {
        target: input.model
        function onInputChanged() {
            if (input.model.showInput && input.model.inputFocused && !field.activeFocus)
                field.forceActiveFocus()
        }
    }
}

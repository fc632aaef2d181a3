import QtQuick
import Veltrano.Conference

// Who holds the floor: a remote station ("正在发言"), this station
// ("我正在发言"), or nobody. The hosting screen hands in the values.
Column {
    id: panel
    property string speaker: ""
    property bool hasSpeaker: false
    property bool isTalking: false
    property string myCallsign: ""
    // The talk button's mode ("hold" or "toggle"): the hint says what it does.
    property string pttMode: "hold"
    readonly property var content: ConferenceUi.speakerPanel(hasSpeaker, speaker, isTalking, myCallsign, pttMode)
    spacing: 8

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        visible: panel.content.showsDot
        Item {
            width: 10
            height: 10
            anchors.verticalCenter: parent.verticalCenter
            // The dot blinks every 1.2 s while it is shown, on the 30 Hz
            // frame clock.
            ConferenceFrameClock {
                id: blink
                running: panel.visible && panel.content.showsDot
            }
            opacity: ConferenceUi.dotOpacity(blink.running ? blink.time : 0)
            Rectangle { anchors.centerIn: parent; width: 16; height: 16; radius: 8; color: "#FF3B30"; opacity: 0.3 }
            Rectangle { anchors.fill: parent; radius: 5; color: "#FF3B30" }
        }
        Text {
            objectName: "speakerName"
            text: panel.content.title
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 22
            font.bold: true
            font.family: "monospace"
        }
    }
    Text {
        objectName: "speakerIdleTitle"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: !panel.content.showsDot
        text: panel.content.title
        textFormat: Text.PlainText
        color: Qt.rgba(1, 1, 1, 0.6)
        font.pixelSize: 18
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "speakerSubtitle"
        anchors.horizontalCenter: parent.horizontalCenter
        text: panel.content.subtitle
        textFormat: Text.PlainText
        color: panel.content.showsDot ? "#FF3B30" : Qt.rgba(1, 1, 1, 0.4)
        font.pixelSize: panel.content.showsDot ? 14 : 13
        font.weight: panel.content.showsDot ? Font.Medium : Font.Normal
    }
}

import QtQuick
import Veltrano.Voice

// The transmit codec badge; inert while talking or in a conference group.
Item {
    id: button
    property bool useOpus: false
    property bool isTalking: false
    property bool isConferenceMode: false
    readonly property var badge: VoiceUi.codecBadge(useOpus, isTalking, isConferenceMode)
    signal tapped()

    implicitWidth: 44
    implicitHeight: 40
    enabled: badge.enabled

    Rectangle { anchors.fill: parent; radius: 8; color: button.badge.fill }
    Text {
        objectName: "codecLabel"
        anchors.centerIn: parent
        text: button.badge.label
        textFormat: Text.PlainText
        font.pixelSize: 11; font.bold: true; font.family: "monospace"
        color: button.badge.text
    }
    MouseArea { anchors.fill: parent; onClicked: button.tapped() }
}

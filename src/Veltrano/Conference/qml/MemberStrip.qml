import QtQuick
import Veltrano.Style

// The online members as discs: the station heard first, in red with a
// breathing halo, the own station next in blue, the rest in green. The
// model gives the order, the texts and the looks.
ListView {
    id: strip
    property var members: []
    orientation: ListView.Horizontal
    spacing: 12
    leftMargin: 20
    rightMargin: 20
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: members
    delegate: Column {
        id: card
        required property var modelData
        readonly property bool speaking: modelData.isSpeaking
        objectName: "member_" + modelData.key
        width: 60
        spacing: 4
        y: (strip.height - height) / 2
        // Speaking ends: the pulse stops where it rests.
        onSpeakingChanged: if (!speaking) { body.scale = 1; dot.opacity = 1 }

        Item {
            width: 60
            height: 58
            Rectangle {
                id: halo
                anchors.centerIn: parent
                width: 58
                height: 58
                radius: 29
                color: "#FF3B30"
                visible: card.speaking
                opacity: 0.5
                SequentialAnimation on opacity {
                    loops: Animation.Infinite
                    running: card.speaking
                    NumberAnimation { to: 0.2; duration: 400; easing.type: Easing.InOutQuad }
                    NumberAnimation { to: 0.5; duration: 400; easing.type: Easing.InOutQuad }
                }
            }
            Rectangle {
                id: body
                anchors.centerIn: parent
                width: 48
                height: 48
                radius: 24
                color: "#1A1A2E"
                border.color: card.modelData.color
                border.width: card.modelData.borderWidth
                SequentialAnimation on scale {
                    loops: Animation.Infinite
                    running: card.speaking
                    NumberAnimation { to: 1.05; duration: 400; easing.type: Easing.InOutQuad }
                    NumberAnimation { to: 1.0; duration: 400; easing.type: Easing.InOutQuad }
                }
                // The call sign's last characters, inside the disc: with a
                // mark they shrink and are cut to it, the mark kept.
                FittedName {
                    objectName: "memberPrefix"
                    anchors.centerIn: parent
                    width: 40
                    horizontalAlignment: Text.AlignHCenter
                    name: card.modelData.prefix
                    color: "white"
                    font.pixelSize: 12
                    font.bold: true
                    font.family: "monospace"
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 7
                }
            }
            Rectangle {
                id: dot
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: 16
                anchors.verticalCenterOffset: -16
                width: 8
                height: 8
                radius: 4
                color: card.modelData.color
                SequentialAnimation on opacity {
                    loops: Animation.Infinite
                    running: card.speaking
                    NumberAnimation { to: 0.4; duration: 300; easing.type: Easing.InOutQuad }
                    NumberAnimation { to: 1.0; duration: 300; easing.type: Easing.InOutQuad }
                }
            }
        }
        FittedName {
            objectName: "memberLabel"
            width: 60
            horizontalAlignment: Text.AlignHCenter
            name: card.modelData.label
            color: card.speaking ? "#FF3B30" : Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 9
            font.weight: Font.Medium
            font.family: "monospace"
        }
    }
}

import QtQuick
import Veltrano.Voice

// A card with a vertical slider above its volume button; the slider writes
// each value through `moved` (the owner stores it in the view model).
Item {
    id: popover
    property bool presented: false
    property real value: 0
    property string icon
    property color color: "blue"
    signal moved(real value)

    visible: presented
    width: card.width
    height: card.height

    Rectangle {
        id: card
        width: column.width + 20
        height: column.height + 20
        radius: 12
        color: "white"
        border.color: Qt.rgba(0, 0, 0, 0.08)
        // A tap on the card stays on the card.
        MouseArea { anchors.fill: parent }
        Column {
            id: column
            anchors.centerIn: parent
            spacing: 4
            VoiceSymbol { anchors.horizontalCenter: parent.horizontalCenter; height: 20; name: VoiceUi.volumeIconName(popover.value); color: popover.color }
            Text {
                objectName: "volumePercent"
                anchors.horizontalCenter: parent.horizontalCenter
                text: VoiceUi.volumePercentText(popover.value)
                textFormat: Text.PlainText
                font.pixelSize: 11; font.weight: Font.DemiBold; font.family: "monospace"
                color: popover.color
            }
            Item {
                id: track
                objectName: "volumeSlider"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 28; height: 80
                Rectangle { anchors.fill: parent; radius: 4; color: VoiceUi.tint("systemGray5") }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: parent.height * Math.max(0, Math.min(1, popover.value))
                    radius: 4
                    color: popover.color
                }
                MouseArea {
                    anchors.fill: parent
                    preventStealing: true
                    onPressed: (m) => popover.moved(VoiceUi.sliderValue(m.y, track.height))
                    onPositionChanged: (m) => popover.moved(VoiceUi.sliderValue(m.y, track.height))
                }
            }
            VoiceSymbol { anchors.horizontalCenter: parent.horizontalCenter; name: popover.icon; size: 14; color: popover.color }
        }
    }
}

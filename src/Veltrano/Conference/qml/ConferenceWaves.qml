import QtQuick
import Veltrano.Conference

// Three circles spreading out from the button while this station talks,
// driven by `time` (seconds since they started). Nothing is drawn while
// inactive.
Item {
    id: waves
    property bool active: false
    property color color: "#FF3B30"
    property real time: 0
    visible: active

    Repeater {
        model: 3
        Rectangle {
            required property int index
            readonly property var wave: ConferenceUi.wave(index, waves.time)
            anchors.centerIn: parent
            width: waves.width
            height: waves.height
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: Qt.rgba(waves.color.r, waves.color.g, waves.color.b, wave.lineOpacity)
            scale: wave.scale
            opacity: wave.opacity
        }
    }
}

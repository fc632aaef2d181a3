import QtQuick
import QtQuick.Shapes
import Veltrano.Voice

// A round icon button whose rim shows a value 0 ... 1 as an arc from the top.
Item {
    id: button
    property string icon
    property real value: 0
    property color color: "blue"
    signal tapped()

    implicitWidth: 40
    implicitHeight: 40

    Rectangle { anchors.centerIn: parent; width: 40; height: 40; radius: 20; color: VoiceUi.tint("systemGray6") }
    Shape {
        anchors.centerIn: parent
        width: 36; height: 36
        ShapePath {
            strokeColor: button.color
            strokeWidth: 2.5
            fillColor: "transparent"
            capStyle: ShapePath.FlatCap
            PathAngleArc {
                centerX: 18; centerY: 18; radiusX: 18; radiusY: 18
                startAngle: -90
                sweepAngle: 360 * Math.max(0, Math.min(1, button.value))
            }
        }
    }
    VoiceSymbol { anchors.centerIn: parent; name: button.icon; size: 16; color: button.color }
    MouseArea { anchors.fill: parent; onClicked: button.tapped() }
}

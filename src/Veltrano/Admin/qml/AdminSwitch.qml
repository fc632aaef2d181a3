import QtQuick
import Veltrano.Style

// A switch that shows `on` and only reports taps: the model decides what
// it shows next.
Rectangle {
    id: toggle
    property bool on
    signal tapped()
    implicitWidth: 51
    implicitHeight: 31
    radius: height / 2
    color: toggle.on ? Colors.green : Colors.systemGray3
    Rectangle {
        width: 27; height: 27; radius: 13.5
        y: 2
        x: toggle.on ? toggle.width - width - 2 : 2
        color: "white"
        border.color: Qt.rgba(0, 0, 0, 0.08)
    }
    TapHandler { margin: 6; onTapped: toggle.tapped() }
}

import QtQuick
import Veltrano.Style

// The compass: the rose turns against the map's heading, so "N" keeps to north.
Item {
    id: compass
    required property real heading
    signal tapped()
    width: 44; height: 44
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Colors.rgba(1, 1, 1, 0.95)
        border.color: Colors.rgba(0, 0, 0, 0.1)
    }
    Item {
        anchors.fill: parent
        rotation: -compass.heading
        Text {
            text: "N"; textFormat: Text.PlainText
            font.pixelSize: 10; font.bold: true; color: Colors.red
            anchors.centerIn: parent; anchors.verticalCenterOffset: -14
        }
        Canvas {
            // Two triangles meeting at the centre: red to the north.
            width: 8; height: 20; anchors.centerIn: parent
            onPaint: {
                var ctx = getContext("2d")
                ctx.fillStyle = Colors.red
                ctx.beginPath(); ctx.moveTo(4, 10); ctx.lineTo(0, 0); ctx.lineTo(8, 0); ctx.closePath(); ctx.fill()
                ctx.fillStyle = Qt.rgba(0, 0, 0, 0.5)
                ctx.beginPath(); ctx.moveTo(4, 10); ctx.lineTo(0, 20); ctx.lineTo(8, 20); ctx.closePath(); ctx.fill()
            }
        }
    }
    TapHandler { onTapped: compass.tapped() }
}

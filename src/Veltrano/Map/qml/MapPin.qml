import QtQuick
import Veltrano.Style
import Veltrano.Map

// One station's pin: a rounded label with a status dot above a pointer whose
// tip sits on the station.
Item {
    id: pin
    required property var modelData
    readonly property var item: modelData
    required property MapItem mapView
    signal tapped(string callsign)

    readonly property var g: mapView.pinGeometry(label.implicitWidth, label.implicitHeight)
    readonly property point at: { mapView.viewRevision; return mapView.pointFor(item.latitude, item.longitude) }
    readonly property color bodyColor: item.isSelected ? Colors.blue : Colors.rgba(1, 1, 1, 0.95)
    x: at.x + g.offsetX
    y: at.y + g.offsetY
    width: g.width
    height: g.height
    objectName: "pin_" + item.callsign

    Rectangle {
        width: pin.g.width
        height: pin.g.bodyHeight
        radius: 12
        color: pin.bodyColor
        border.width: item.isMe && !item.isSelected ? 2 : 0
        border.color: Colors.blue
        Rectangle {
            x: pin.g.dotX; y: pin.g.dotY; width: 8; height: 8; radius: 4
            color: item.status === "online" ? Colors.green : item.status === "recent" ? Colors.named("yellow") : Colors.gray
        }
        Text {
            id: label
            x: pin.g.labelX; y: pin.g.labelY
            text: item.callsign
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: item.isSelected ? "white" : Colors.primary
        }
    }
    Canvas {
        x: pin.g.arrowX; y: pin.g.arrowY; width: 10; height: 10
        property color fill: pin.bodyColor
        onFillChanged: requestPaint()
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.fillStyle = fill
            ctx.beginPath(); ctx.moveTo(0, 0); ctx.lineTo(10, 0); ctx.lineTo(5, 8); ctx.closePath(); ctx.fill()
        }
    }
    TapHandler { onTapped: pin.tapped(pin.item.callsign) }
}

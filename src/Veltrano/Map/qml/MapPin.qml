import QtQuick
import Veltrano.Map

// One station's pin as a place to tap: the layer below paints the pins
// (all of them in one picture), this item only takes the tap over the same
// box and draws nothing, so hundreds of them cost the renderer next to
// nothing.
Item {
    id: pin
    required property var modelData
    readonly property var item: modelData
    required property MapItem mapView
    required property PinLayer pinLayer
    signal tapped(string callsign)

    readonly property var g: pinLayer.geometryFor(item.label)
    readonly property point at: { mapView.viewRevision; return mapView.pointFor(item.latitude, item.longitude) }
    x: at.x + g.offsetX
    y: at.y + g.offsetY
    width: g.width
    height: g.height
    objectName: "pin_" + item.callsign

    TapHandler { onTapped: pin.tapped(pin.item.callsign) }
}

import QtQuick
import Veltrano.Style

// A white rounded card with a light edge as its shadow.
Rectangle {
    default property alias content: inner.data
    radius: 16
    color: "white"
    border.color: Qt.rgba(0, 0, 0, 0.06)
    implicitHeight: inner.childrenRect.height
    Item { id: inner; anchors.fill: parent }
}

import QtQuick

// The circular status icon: outer disc and ring (not while listening), the
// inner disc and the status symbol.
Item {
    id: root
    property var icon

    width: icon.size
    height: icon.size

    Rectangle {
        visible: root.icon.outerDisc
        anchors.fill: parent
        radius: width / 2
        color: root.icon.outerFill.color
        border.width: root.icon.ringWidth
        border.color: root.icon.ring.color
    }

    Rectangle {
        anchors.centerIn: parent
        width: root.icon.innerDiameter
        height: width
        radius: width / 2
        color: root.icon.innerFill.color
    }

    SymbolGlyph {
        anchors.centerIn: parent
        symbol: root.icon.symbol
    }
}

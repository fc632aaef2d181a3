import QtQuick

// The status symbol in its tint, over a tinted disc unless listening.
Item {
    id: root
    property var disc

    width: Math.max(disc.discSize, symbolGlyph.implicitWidth)
    height: Math.max(disc.discSize, symbolGlyph.implicitHeight)

    Rectangle {
        visible: root.disc.disc
        anchors.centerIn: parent
        width: root.disc.discSize
        height: width
        radius: width / 2
        color: root.disc.discFill.color
    }

    SymbolGlyph {
        id: symbolGlyph
        anchors.centerIn: parent
        symbol: root.disc.symbol
    }
}

import QtQuick

// A status or person symbol drawn from the icon font.
Text {
    property var symbol

    text: symbol.glyph
    textFormat: Text.PlainText
    font.family: "Material Icons"
    font.pixelSize: symbol.size
    color: symbol.color.color
}

import QtQuick
import Veltrano.Style

// A symbol drawn with the icon font.
Text {
    property string name
    property int size: 16
    text: Symbols.glyph(name)
    textFormat: Text.PlainText
    font.family: Symbols.fontFamily
    font.pixelSize: size
}

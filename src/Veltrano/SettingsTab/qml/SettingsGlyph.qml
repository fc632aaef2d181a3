import QtQuick
import Veltrano.Style

// One symbol of the icon font, by its glyph text.
Text {
    property string glyph
    property int size: 20
    text: glyph
    textFormat: Text.PlainText
    font.family: Symbols.fontFamily
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}

import QtQuick
import Veltrano.Style
import Veltrano.Conference

// A phone symbol name drawn from the icon font.
Text {
    property string name
    property real size: 16
    text: ConferenceUi.glyph(name)
    textFormat: Text.PlainText
    font.family: Symbols.fontFamily
    font.pixelSize: size
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
}

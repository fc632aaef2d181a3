import QtQuick
import Veltrano.Dmr

// A phone symbol name drawn from the icon font.
Text {
    property string name
    property real size: 16
    text: DmrUi.glyph(name)
    textFormat: Text.PlainText
    font.family: "Material Icons"
    font.pixelSize: size
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
}

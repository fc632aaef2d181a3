import QtQuick
import Veltrano.Style

// A name from outside on a line that may be too short for it (or on a few
// lines, with wrapMode and maximumLineCount): `name` as the model shows it
// (shownPeerName, shownStationKey, or the app's words around one), cut by
// the one rule for names (NameFit: every mark shows, a station's SSID
// stays, the name's own characters go from the end). It is as wide as the
// whole name unless given a width (by a layout or its own), so a layout
// gives it room as it would a Text of the name; the cut follows the width
// it is given and never sizes it.
Item {
    id: line
    property string name
    property alias font: label.font
    property alias color: label.color
    property alias horizontalAlignment: label.horizontalAlignment
    property alias verticalAlignment: label.verticalAlignment
    property alias style: label.style
    property alias styleColor: label.styleColor
    property alias fontSizeMode: label.fontSizeMode
    property alias minimumPixelSize: label.minimumPixelSize
    property alias wrapMode: label.wrapMode
    property alias maximumLineCount: label.maximumLineCount
    // What the line shows, and how it lies (for the tests and the layouts
    // around it).
    readonly property alias text: label.text
    readonly property alias truncated: label.truncated
    readonly property alias contentWidth: label.contentWidth
    readonly property alias contentHeight: label.contentHeight

    implicitWidth: NameFit.width(name, label.font)
    implicitHeight: label.implicitHeight

    Text {
        id: label
        width: line.width
        height: line.height
        text: NameFit.fit(line.name, font, line.width, fontSizeMode === Text.FixedSize ? 0 : minimumPixelSize,
                          wrapMode === Text.NoWrap ? 1 : maximumLineCount)
        textFormat: Text.PlainText
        maximumLineCount: 1
        // The cut above fits the line; a line too short even for "❰…❱"
        // still draws nothing past its end.
        elide: Text.ElideRight
    }
}

import QtQuick
import QtQuick.Layouts
import Veltrano.Style

// One line showing a name from outside: `name` as the model shows it
// (shownPeerName, shownStationKey, or the app's words around one), cut
// where the line is too short by the one rule for names (NameFit: every
// mark and a station's SSID stay, the rest goes from the end). In a layout
// it asks for the whole name's width, as a Text of its own would.
Text {
    property string name
    text: NameFit.fit(name, font, width, fontSizeMode === Text.FixedSize ? 0 : minimumPixelSize)
    textFormat: Text.PlainText
    maximumLineCount: 1
    // Where even the last mark does not fit, the line's own cut leaves its
    // opening bracket, which no name draws.
    elide: Text.ElideRight
    Layout.preferredWidth: NameFit.width(name, font)
}

import QtQuick
import QtQuick.Controls
import Veltrano.Style

// A rounded search field: the magnifier and the text.
Rectangle {
    id: search
    property string text
    property string placeholder
    signal edited(string text)
    implicitHeight: 40
    radius: 10
    color: Colors.systemBackground

    Text {
        id: glass
        anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
        text: Symbols.glyph("magnifyingglass"); textFormat: Text.PlainText
        font.family: Symbols.fontFamily; font.pixelSize: 20; color: Colors.gray
    }
    TextField {
        objectName: "searchField"
        anchors { left: glass.right; leftMargin: 4; right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
        background: null
        placeholderText: search.placeholder
        text: search.text
        font.pixelSize: 16
        onTextEdited: search.edited(text)
    }
}

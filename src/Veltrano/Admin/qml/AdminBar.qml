import QtQuick
import Veltrano.Style

// The navigation bar of an administration screen: back at the leading
// edge, the title inline, the refresh button at the trailing edge.
Rectangle {
    id: bar
    property string title
    property bool showsRefresh: true
    signal back()
    signal refresh()
    implicitHeight: 52
    color: Colors.systemBackground

    Row {
        objectName: "adminBack"
        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
        spacing: 0
        Text {
            text: Symbols.glyph("chevron.backward"); textFormat: Text.PlainText
            font.family: Symbols.fontFamily; font.pixelSize: 28; color: Colors.blue
            anchors.verticalCenter: parent.verticalCenter
        }
        Text { text: "返回"; textFormat: Text.PlainText; font.pixelSize: 17; color: Colors.blue; anchors.verticalCenter: parent.verticalCenter }
        TapHandler { margin: 8; onTapped: bar.back() }
    }
    Text {
        anchors.centerIn: parent
        width: parent.width - 200
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: bar.title
        textFormat: Text.PlainText
        font.pixelSize: 17
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "adminRefresh"
        visible: bar.showsRefresh
        anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
        text: Symbols.glyph("arrow.clockwise"); textFormat: Text.PlainText
        font.family: Symbols.fontFamily; font.pixelSize: 24; color: Colors.blue
        TapHandler { margin: 10; onTapped: bar.refresh() }
    }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Colors.systemGray6 }
}

import QtQuick
import QtQuick.Layouts
import Veltrano.Style

// A titled card of rows: the title in grey above a white rounded card.
ColumnLayout {
    id: section
    property string title
    default property alias rows: card.data
    spacing: 8

    Text {
        Layout.leftMargin: 4
        text: section.title
        textFormat: Text.PlainText
        font.pixelSize: 15
        color: Colors.gray
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight
        radius: 12
        color: Colors.systemBackground
        ColumnLayout {
            id: card
            width: parent.width
            spacing: 0
        }
    }
}

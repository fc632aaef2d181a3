import QtQuick
import Veltrano.Style

// A screen that later work fills in: shows its name.
Item {
    property string title
    Text {
        anchors.centerIn: parent
        text: parent.title
        textFormat: Text.PlainText
        font.pixelSize: 20
        color: Colors.secondary
    }
}

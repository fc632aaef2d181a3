import QtQuick
import QtQuick.Layouts
import Veltrano.Style

// One section of a form: a header, the rows on a white rounded ground, and
// an optional footer.
ColumnLayout {
    id: section
    property string header
    property string footer
    default property alias rows: rowColumn.data
    Layout.fillWidth: true
    spacing: 6

    Text {
        visible: section.header !== ""
        Layout.leftMargin: 16
        text: section.header; textFormat: Text.PlainText
        font.pixelSize: 13; color: Colors.gray
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: rowColumn.implicitHeight
        radius: 10
        color: "white"
        ColumnLayout {
            id: rowColumn
            anchors { left: parent.left; right: parent.right; leftMargin: 16; rightMargin: 16 }
            spacing: 0
        }
    }
    Text {
        visible: section.footer !== ""
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        wrapMode: Text.Wrap
        text: section.footer; textFormat: Text.PlainText
        font.pixelSize: 12; color: Colors.gray
    }
}

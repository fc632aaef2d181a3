import QtQuick
import QtQuick.Controls
import Veltrano.Style

// An information page as a sheet over the window: a bar with the title and
// "完成" at its trailing edge, then the page.
Popup {
    id: sheet
    property string title
    property color pageColor: Colors.systemBackground
    default property alias content: body.data
    parent: Overlay.overlay
    width: parent ? parent.width : 390
    height: parent ? parent.height : 844
    modal: true
    // Takes the keyboard when it opens, so Escape closes it.
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: sheet.pageColor }

    contentItem: Item {
        Rectangle {
            id: bar
            width: parent.width
            height: 52
            color: Colors.systemBackground
            Text {
                anchors.centerIn: parent
                width: parent.width - 160
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: sheet.title
                textFormat: Text.PlainText
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "doneButton"
                anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                text: "完成"
                textFormat: Text.PlainText
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Colors.blue
                MouseArea { anchors.fill: parent; anchors.margins: -8; onClicked: sheet.close() }
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Colors.systemGray6 }
        }
        Item {
            id: body
            anchors { top: bar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
            clip: true
        }
    }
}

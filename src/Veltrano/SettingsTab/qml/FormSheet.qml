import QtQuick
import QtQuick.Controls
import Veltrano.Style

// A sheet over the window in its own bar: the title in the middle, a button
// at the leading edge ("取消", "关闭") and optionally one at the trailing edge.
Popup {
    id: sheet
    property string title
    property string leadingText: "取消"
    property string trailingText
    property bool trailingEnabled: true
    property color pageColor: Colors.systemGroupedBackground
    default property alias content: body.data
    signal leadingClicked()
    signal trailingClicked()

    parent: Overlay.overlay
    width: parent ? parent.width : 390
    height: parent ? parent.height : 844
    modal: true
    // Takes the keyboard when it opens, so Escape closes it.
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: sheet.pageColor }
    onLeadingClicked: close()

    contentItem: Item {
        Rectangle {
            id: bar
            width: parent.width
            height: 52
            color: Colors.systemBackground
            Text {
                anchors.centerIn: parent
                width: parent.width - 180
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: sheet.title
                textFormat: Text.PlainText
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "leadingButton"
                visible: sheet.leadingText !== ""
                anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                text: sheet.leadingText
                textFormat: Text.PlainText
                font.pixelSize: 17
                color: Colors.blue
                MouseArea { anchors.fill: parent; anchors.margins: -8; onClicked: sheet.leadingClicked() }
            }
            Text {
                objectName: "trailingButton"
                visible: sheet.trailingText !== ""
                anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                text: sheet.trailingText
                textFormat: Text.PlainText
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: sheet.trailingEnabled ? Colors.blue : Colors.systemGray3
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -8
                    enabled: sheet.trailingEnabled
                    onClicked: sheet.trailingClicked()
                }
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

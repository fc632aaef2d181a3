import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style

// A form sheet over the window: "取消" at the leading edge, the title
// inline, the confirming button (when there is one) at the trailing edge,
// then the form's sections on the grouped background.
Popup {
    id: sheet
    property bool shown
    property string title
    property string confirmText: ""
    property bool confirmEnabled: true
    property string namePrefix: "sheet"
    default property alias content: column.data
    signal cancelled()
    signal confirmed()
    parent: Overlay.overlay
    width: parent ? parent.width : 390
    height: parent ? parent.height : 844
    modal: true
    padding: 0
    // Takes the keyboard when it opens, so Escape cancels it as "取消"
    // does; the form decides, as for the button (a press outside is no
    // cancel: the sheet covers the window).
    focus: true
    closePolicy: Popup.CloseOnEscape
    visible: shown
    onClosed: if (shown) cancelled()
    background: Rectangle { color: Colors.systemGroupedBackground }

    contentItem: Item {
        Rectangle {
            id: bar
            width: parent.width
            height: 52
            color: Colors.systemBackground
            Text {
                objectName: sheet.namePrefix + "Cancel"
                anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                text: "取消"; textFormat: Text.PlainText; font.pixelSize: 17; color: Colors.blue
                TapHandler { margin: 8; onTapped: sheet.cancelled() }
            }
            Text {
                anchors.centerIn: parent
                width: parent.width - 160
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: sheet.title; textFormat: Text.PlainText
                font.pixelSize: 17; font.weight: Font.DemiBold
            }
            Text {
                objectName: sheet.namePrefix + "Confirm"
                visible: sheet.confirmText !== ""
                enabled: sheet.confirmEnabled
                anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                text: sheet.confirmText; textFormat: Text.PlainText
                font.pixelSize: 17; font.weight: Font.DemiBold
                color: enabled ? Colors.blue : Colors.systemGray3
                TapHandler { margin: 8; onTapped: sheet.confirmed() }
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Colors.systemGray6 }
        }
        Flickable {
            anchors { top: bar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
            contentHeight: column.implicitHeight + 40
            clip: true
            ColumnLayout {
                id: column
                y: 20
                x: (parent.width - width) / 2
                width: Math.min(parent.width - 32, 640)
                spacing: 20
            }
        }
    }
}

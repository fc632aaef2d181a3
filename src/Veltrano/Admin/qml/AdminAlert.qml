import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style

// A centred alert: title, message and one or two buttons. Shown while
// `shown`; the buttons report, the model closes it.
Popup {
    id: alert
    property bool shown
    property string title
    property string message
    property string cancelText: ""
    property string confirmText: "确定"
    property bool destructive: false
    signal cancelled()
    signal confirmed()
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 80 : 300, 300)
    modal: true
    padding: 0
    // Takes the keyboard when it opens. Escape answers as the cancelling
    // button does; an alert with one button takes it as that button, unless
    // the button destroys something (then Escape does nothing).
    focus: true
    closePolicy: cancelText !== "" || !destructive ? Popup.CloseOnEscape : Popup.NoAutoClose
    visible: shown
    onClosed: if (shown) { if (cancelText !== "") cancelled(); else confirmed() }
    background: Rectangle { radius: 14; color: Colors.systemBackground }

    contentItem: ColumnLayout {
        spacing: 0
        Text {
            Layout.fillWidth: true; Layout.topMargin: 18; Layout.leftMargin: 16; Layout.rightMargin: 16
            horizontalAlignment: Text.AlignHCenter
            text: alert.title; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold
        }
        Text {
            objectName: "alertMessage"
            Layout.fillWidth: true; Layout.topMargin: 6; Layout.bottomMargin: 18; Layout.leftMargin: 16; Layout.rightMargin: 16
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: alert.message; textFormat: Text.PlainText; font.pixelSize: 13
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Colors.systemGray6 }
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            Text {
                objectName: "alertCancel"
                visible: alert.cancelText !== ""
                Layout.fillWidth: true; Layout.preferredHeight: 44
                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                text: alert.cancelText; textFormat: Text.PlainText; font.pixelSize: 17; color: Colors.blue
                MouseArea { anchors.fill: parent; onClicked: alert.cancelled() }
            }
            Rectangle { visible: alert.cancelText !== ""; width: 1; Layout.fillHeight: true; color: Colors.systemGray6 }
            Text {
                objectName: "alertConfirm"
                Layout.fillWidth: true; Layout.preferredHeight: 44
                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                text: alert.confirmText; textFormat: Text.PlainText; font.pixelSize: 17
                font.weight: alert.destructive ? Font.Normal : Font.DemiBold
                color: alert.destructive ? Colors.red : Colors.blue
                MouseArea { anchors.fill: parent; onClicked: alert.confirmed() }
            }
        }
    }
}

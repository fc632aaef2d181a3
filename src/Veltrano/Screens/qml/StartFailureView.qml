import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Veltrano.Screens
import Veltrano.Style

// Why the app did not start, in a window of its own: a heading, the
// sentences, and the command line that gets the user going when there is
// one. "关闭" ends the program.
Window {
    id: window
    required property StartFailureNotice notice
    objectName: "startFailure"
    width: 440
    height: Math.min(Math.max(card.implicitHeight + 48, 240), 720)
    visible: true
    title: notice.heading
    color: Colors.systemGroupedBackground

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 480)
        implicitHeight: column.implicitHeight + 48
        height: implicitHeight
        radius: 16
        color: Colors.systemBackground

        ColumnLayout {
            id: column
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
            spacing: 14

            Row {
                Layout.fillWidth: true
                spacing: 8
                Symbol {
                    name: "exclamationmark.triangle.fill"; size: 24; color: Colors.orange
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "startFailureHeading"
                    width: parent.width - 32
                    text: window.notice.heading
                    textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Text {
                objectName: "startFailureBody"
                Layout.fillWidth: true
                text: window.notice.body
                textFormat: Text.PlainText; font.pixelSize: 15; color: Colors.primary
                wrapMode: Text.Wrap
            }
            Rectangle {
                visible: window.notice.command !== ""
                Layout.fillWidth: true
                implicitHeight: commandText.implicitHeight + 20
                radius: 8
                color: Colors.systemGray6
                TextEdit {
                    id: commandText
                    objectName: "startFailureCommand"
                    anchors { fill: parent; margins: 10 }
                    text: window.notice.command
                    textFormat: TextEdit.PlainText; readOnly: true; selectByMouse: true
                    font.pixelSize: 13; font.family: "monospace"; color: Colors.primary
                    wrapMode: TextEdit.WrapAnywhere
                }
            }
            Text {
                objectName: "startFailureCopied"
                visible: window.notice.copied
                Layout.fillWidth: true
                text: window.notice.copyNote
                textFormat: Text.PlainText; font.pixelSize: 13; color: Colors.green
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "startFailureCopy"
                    visible: window.notice.command !== ""
                    text: "复制命令"
                    onClicked: window.notice.copyCommand()
                }
                Button {
                    objectName: "startFailureClose"
                    text: "关闭"
                    highlighted: true
                    onClicked: window.close()
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Screens
import Veltrano.Style

// The update offer over the whole window, login screen and sheets included.
// Tapping outside the card does nothing; "知道了" lowers the offer's flag.
Popup {
    id: alert
    required property UpdateAlertController updateAlert
    objectName: "updateAlert"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 64, 420) : 326
    modal: true
    z: 1000
    padding: 24
    closePolicy: Popup.NoAutoClose
    visible: updateAlert.shown

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }
    background: Rectangle { color: Colors.systemBackground; radius: 16 }

    contentItem: ColumnLayout {
        spacing: 16
        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            Symbol { name: "arrow.up.circle.fill"; size: 28; color: Colors.blue; anchors.verticalCenter: parent.verticalCenter }
            Text { text: "发现新版本"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold; anchors.verticalCenter: parent.verticalCenter }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "updateVersion"
                // As wide as the card, never wider: a long version is cut
                // with an ellipsis rather than widening the card.
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: updateAlert.versionText(updateAlert.newVersion)
                textFormat: Text.PlainText; font.pixelSize: 22; font.bold: true
            }
            Text {
                objectName: "updateNotes"
                visible: updateAlert.releaseNotes !== ""
                Layout.fillWidth: true
                text: updateAlert.releaseNotes
                textFormat: Text.PlainText; font.pixelSize: 15; color: Colors.secondary
                wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Colors.systemGray6 }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                Layout.fillWidth: true
                text: "请在浏览器中打开以下网址下载更新："; textFormat: Text.PlainText
                font.pixelSize: 13; color: Colors.secondary; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter
            }
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: parent.width
                implicitWidth: urlRow.implicitWidth + 24
                implicitHeight: urlRow.implicitHeight + 16
                radius: 8
                color: Colors.systemGray6
                RowLayout {
                    id: urlRow
                    anchors { fill: parent; leftMargin: 12; rightMargin: 12; topMargin: 8; bottomMargin: 8 }
                    spacing: 8
                    Text {
                        Layout.fillWidth: true
                        text: updateAlert.downloadURL
                        textFormat: Text.PlainText; font.pixelSize: 15; font.family: "monospace"; color: Colors.blue
                        elide: Text.ElideMiddle
                    }
                    Symbol {
                        objectName: "copyURLButton"
                        name: updateAlert.copied ? "checkmark" : "doc.on.doc"; size: 18
                        color: updateAlert.copied ? Colors.green : Colors.blue
                        MouseArea { anchors.fill: parent; onClicked: updateAlert.copyURL(updateAlert.downloadURL) }
                    }
                }
            }
            Text {
                objectName: "copiedNote"
                visible: updateAlert.copied
                Layout.alignment: Qt.AlignHCenter
                text: "已复制到剪贴板"; textFormat: Text.PlainText; font.pixelSize: 12; color: Colors.green
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16
            text: "应用内不能直接安装，请下载后按网站上的说明安装新版本"; textFormat: Text.PlainText
            font.pixelSize: 12; color: Colors.orange; wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter
        }
        Rectangle {
            objectName: "updateDismiss"
            Layout.fillWidth: true
            implicitHeight: 44
            radius: 10
            color: Colors.blue
            Text { anchors.centerIn: parent; text: "知道了"; textFormat: Text.PlainText; color: "white"; font.pixelSize: 17; font.weight: Font.Medium }
            MouseArea { anchors.fill: parent; onClicked: updateAlert.dismiss() }
        }
    }
}

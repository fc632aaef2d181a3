import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Screens
import Veltrano.Style

// Adds a custom server: name (optional), host and UDP port.
Popup {
    id: sheet
    required property LoginController loginState
    objectName: "addCustomServerSheet"
    property bool shown: false
    parent: Overlay.overlay
    width: parent ? parent.width : 390
    height: parent ? parent.height - 60 : 780
    y: parent ? parent.height - height : 0
    modal: true
    // Takes the keyboard when it opens, so Escape closes it.
    focus: true
    visible: shown
    background: Rectangle { color: Colors.systemGroupedBackground; radius: 12 }

    contentItem: Loader {
        active: sheet.visible
        sourceComponent: ColumnLayout {
            spacing: 12
            AddCustomServerForm { id: form; login: loginState; onDismissed: sheet.close() }
            RowLayout {
                Layout.fillWidth: true
                Button { text: "取消"; flat: true; onClicked: sheet.close() }
                Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; text: "添加自定义服务器"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold }
                Button { objectName: "addButton"; text: "添加"; flat: true; enabled: form.canAdd; onClicked: form.submit() }
            }
            Text { text: "服务器信息"; textFormat: Text.PlainText; color: Colors.secondary; font.pixelSize: 13 }
            TextField { Layout.fillWidth: true; placeholderText: "名称 (可选)"; onTextEdited: form.serverName = text; inputMethodHints: Qt.ImhNoAutoUppercase }
            TextField { Layout.fillWidth: true; placeholderText: "服务器地址"; onTextEdited: form.serverHost = text; inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhUrlCharactersOnly }
            TextField { Layout.fillWidth: true; placeholderText: "UDP 端口"; text: form.serverPort; onTextEdited: form.serverPort = text; inputMethodHints: Qt.ImhDigitsOnly }
            Text { visible: form.errorMessage !== ""; text: form.errorMessage; textFormat: Text.PlainText; color: Colors.red; font.pixelSize: 13 }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "输入 KZV 服务器的地址和 UDP 端口。\n例如：ptt.example.org:60050"
                textFormat: Text.PlainText; color: Colors.secondary; font.pixelSize: 13
            }
            Item { Layout.fillHeight: true }
        }
    }
}

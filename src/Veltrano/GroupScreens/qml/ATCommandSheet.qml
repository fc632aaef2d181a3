import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Groups

// The AT console of one device: quick commands, the exchange, the input.
SheetLayer {
    id: sheet
    required property ATConsole atConsole
    signal close()
    onEscapePressed: sheet.close()

    Rectangle {
        anchors { top: parent.top; bottom: parent.bottom; horizontalCenter: parent.horizontalCenter; topMargin: Math.min(40, parent.height * 0.05) }
        width: Math.min(parent.width, 640)
        radius: 12
        color: "white"
        clip: true
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 8
                Button { objectName: "atClose"; text: "关闭"; flat: true; onClicked: sheet.close() }
                Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; text: "AT 指令"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold }
                Button {
                    objectName: "atClear"
                    flat: true
                    enabled: sheet.atConsole.history.length > 0
                    contentItem: Text { text: Symbols.glyph("trash"); font.family: Symbols.fontFamily; font.pixelSize: 18; textFormat: Text.PlainText; color: parent.enabled ? Colors.blue : Colors.gray; horizontalAlignment: Text.AlignHCenter }
                    onClicked: sheet.atConsole.clearHistory()
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: head.implicitHeight + 32
                color: Colors.systemGray6
                RowLayout {
                    id: head
                    anchors { fill: parent; margins: 16 }
                    Text { text: Symbols.glyph(sheet.atConsole.icon); font.family: Symbols.fontFamily; font.pixelSize: 22; textFormat: Text.PlainText; color: Colors.blue }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text { text: sheet.atConsole.title; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold }
                        Text { text: sheet.atConsole.modelName; textFormat: Text.PlainText; font.pixelSize: 12; color: Colors.secondary }
                    }
                    Rectangle { width: 10; height: 10; radius: 5; color: sheet.atConsole.isOnline ? Colors.green : Colors.gray }
                }
            }
            Flickable {
                Layout.fillWidth: true
                implicitHeight: chips.implicitHeight + 16
                contentWidth: chips.implicitWidth + 32
                clip: true
                Row {
                    id: chips
                    x: 16; y: 8
                    spacing: 8
                    Repeater {
                        model: sheet.atConsole.commonCommands
                        delegate: Rectangle {
                            required property string modelData
                            width: chipText.implicitWidth + 24; height: chipText.implicitHeight + 12; radius: 12
                            color: Qt.rgba(Colors.blue.r, Colors.blue.g, Colors.blue.b, 0.1)
                            Text { id: chipText; anchors.centerIn: parent; text: modelData; textFormat: Text.PlainText; font.pixelSize: 12; font.weight: Font.Medium; color: Colors.blue }
                            MouseArea { anchors.fill: parent; onClicked: sheet.atConsole.command = modelData }
                        }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Colors.systemGray6 }
            ListView {
                id: history
                objectName: "atHistory"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 8
                leftMargin: 16; rightMargin: 16; topMargin: 16; bottomMargin: 16
                model: sheet.atConsole.history
                onCountChanged: if (count > 0) positionViewAtEnd()
                delegate: Column {
                    required property var modelData
                    width: history.width - 32
                    spacing: 4
                    Row {
                        width: parent.width
                        Text { text: "> "; textFormat: Text.PlainText; font.family: "monospace"; color: Colors.green }
                        Text { width: parent.width - 24; wrapMode: Text.WrapAnywhere; text: modelData.command; textFormat: Text.PlainText; font.family: "monospace" }
                    }
                    Row {
                        width: parent.width
                        Text { text: "< "; textFormat: Text.PlainText; font.family: "monospace"; color: modelData.isError ? Colors.red : Colors.blue }
                        Text { width: parent.width - 24; wrapMode: Text.WrapAnywhere; text: modelData.response; textFormat: Text.PlainText; font.family: "monospace"; color: modelData.isError ? Colors.red : Colors.secondary }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Colors.systemGray6 }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                spacing: 12
                TextField {
                    objectName: "atInput"
                    Layout.fillWidth: true
                    font.family: "monospace"
                    placeholderText: "输入 AT 指令"
                    inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
                    text: sheet.atConsole.command
                    onTextEdited: sheet.atConsole.command = text
                }
                Button {
                    objectName: "atSend"
                    Layout.preferredWidth: 72
                    highlighted: true
                    enabled: sheet.atConsole.canSend
                    text: sheet.atConsole.isLoading ? "…" : "发送"
                    onClicked: sheet.atConsole.send()
                }
            }
        }
    }
}

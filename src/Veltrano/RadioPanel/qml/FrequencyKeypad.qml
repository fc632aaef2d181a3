import QtQuick
import QtQuick.Layouts
import Veltrano.RadioPanel
import Veltrano.Style

// The keypad sheet's content: the frequency typed in hertz.
Rectangle {
    id: keypad
    required property RadioPanelTheme theme
    signal confirmed(var hz)
    signal cancelled()
    color: theme.background
    implicitHeight: column.implicitHeight + 12

    FrequencyKeypadModel { id: input }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top }
        spacing: 16
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 16
            Text {
                objectName: "keypadCancel"
                text: "取消"
                textFormat: Text.PlainText
                font.pixelSize: 16
                color: "gray"
                MouseArea { anchors.fill: parent; anchors.margins: -8; onClicked: keypad.cancelled() }
            }
            Item { Layout.fillWidth: true }
            Text {
                text: "输入频率 (Hz)"
                textFormat: Text.PlainText
                font.family: "Noto Sans Mono CJK SC"; font.pixelSize: 16; font.weight: Font.DemiBold
                color: keypad.theme.brightText
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "keypadConfirm"
                text: "确定"
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: input.valid ? "#0A84FF" : "gray"
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -8
                    enabled: input.valid
                    onClicked: keypad.confirmed(input.value)
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            implicitHeight: display.implicitHeight + 36
            radius: 12
            color: keypad.theme.lcdBg
            ColumnLayout {
                id: display
                anchors.centerIn: parent
                spacing: 4
                Text {
                    objectName: "keypadDisplay"
                    Layout.alignment: Qt.AlignHCenter
                    text: input.displayText
                    textFormat: Text.PlainText
                    font.family: "Noto Sans Mono CJK SC"; font.pixelSize: 36; font.weight: Font.Black
                    color: input.outOfRange ? keypad.theme.red : keypad.theme.amber
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: input.rawLine
                    textFormat: Text.PlainText
                    font.family: "Noto Sans Mono CJK SC"; font.pixelSize: 11
                    color: "gray"
                }
            }
        }
        GridLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            columns: 3
            rowSpacing: 10
            columnSpacing: 10
            Repeater {
                model: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "clear", "0", "back"]
                delegate: Rectangle {
                    required property string modelData
                    objectName: "key_" + modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: 56
                    radius: 10
                    color: keypad.theme.panelBg
                    Text {
                        anchors.centerIn: parent
                        text: modelData === "clear" ? "清空" : modelData === "back" ? Symbols.glyph("delete.left") : modelData
                        textFormat: Text.PlainText
                        font.family: modelData === "back" ? Symbols.fontFamily : "Noto Sans Mono CJK SC"
                        font.pixelSize: modelData === "clear" ? 16 : modelData === "back" ? 22 : 26
                        font.weight: modelData === "clear" ? Font.DemiBold : modelData === "back" ? Font.Normal : Font.Black
                        color: modelData === "clear" || modelData === "back" ? "orange" : "white"
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            if (modelData === "clear") input.clear()
                            else if (modelData === "back") input.back()
                            else input.press(modelData)
                        }
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Groups

// A device's platform settings.
SheetLayer {
    id: sheet
    required property DeviceEditForm form
    signal cancel()
    onEscapePressed: sheet.cancel()

    component Section: Text { textFormat: Text.PlainText; font.pixelSize: 13; color: Colors.secondary; Layout.topMargin: 8 }
    component Label2: Text { textFormat: Text.PlainText; font.pixelSize: 15; Layout.preferredWidth: 90 }

    Rectangle {
        anchors { top: parent.top; bottom: parent.bottom; horizontalCenter: parent.horizontalCenter; topMargin: Math.min(40, parent.height * 0.05) }
        width: Math.min(parent.width, 640)
        radius: 12
        color: Colors.systemGroupedBackground
        ColumnLayout {
            anchors { fill: parent; margins: 16 }
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                Button { objectName: "deviceSheetCancel"; text: "取消"; flat: true; onClicked: sheet.cancel() }
                Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; text: "设备配置"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold }
                Button { objectName: "deviceSheetSave"; text: "保存"; flat: true; enabled: !sheet.form.isLoading && sheet.form.dmridError === ""; onClicked: sheet.form.save() }
            }
            Flickable {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentHeight: fields.implicitHeight
                ColumnLayout {
                    id: fields
                    width: parent.width
                    spacing: 6
                    Section { text: "基本信息" }
                    RowLayout { Label2 { text: "呼号" } Item { Layout.fillWidth: true } Text { text: sheet.form.title; textFormat: Text.PlainText; color: Colors.secondary } }
                    RowLayout {
                        Label2 { text: "设备型号" }
                        ComboBox { objectName: "devModel"; Layout.fillWidth: true; model: sheet.form.devModelOptions; textRole: "name"; currentIndex: sheet.form.devModelRow; displayText: currentIndex < 0 ? "—" : currentText; onActivated: (i) => sheet.form.devModelRow = i }
                    }
                    RowLayout {
                        Label2 { text: "射频类型" }
                        ComboBox { objectName: "rfType"; Layout.fillWidth: true; model: sheet.form.rfTypeOptions; textRole: "name"; currentIndex: sheet.form.rfTypeRow; displayText: currentIndex < 0 ? "—" : currentText; onActivated: (i) => sheet.form.rfTypeRow = i }
                    }
                    Section { text: "设备设置" }
                    RowLayout {
                        Label2 { text: "DMR ID" }
                        TextField { objectName: "dmrid"; Layout.fillWidth: true; horizontalAlignment: Text.AlignRight; placeholderText: "DMR ID"; inputMethodHints: Qt.ImhDigitsOnly; text: sheet.form.dmrid; onTextEdited: sheet.form.dmrid = text }
                    }
                    Text { objectName: "dmridError"; visible: sheet.form.dmridError !== ""; Layout.alignment: Qt.AlignRight; text: sheet.form.dmridError; textFormat: Text.PlainText; font.pixelSize: 12; color: Colors.red }
                    RowLayout {
                        Label2 { text: "昵称" }
                        TextField { objectName: "nickname"; Layout.fillWidth: true; horizontalAlignment: Text.AlignRight; placeholderText: "设备昵称"; text: sheet.form.name; onTextEdited: sheet.form.name = text }
                    }
                    RowLayout {
                        Label2 { text: "所属群组" }
                        ComboBox { objectName: "deviceGroup"; Layout.fillWidth: true; model: sheet.form.groupOptions; textRole: "name"; currentIndex: sheet.form.groupRow; displayText: currentIndex < 0 ? "—" : currentText; onActivated: (i) => sheet.form.groupRow = i }
                    }
                    RowLayout {
                        Label2 { text: "语音优先级" }
                        Item { Layout.fillWidth: true }
                        Button { objectName: "priorityDown"; text: "−"; enabled: sheet.form.canDecrease; onClicked: sheet.form.decrease() }
                        TextField {
                            objectName: "priority"
                            Layout.preferredWidth: 60
                            horizontalAlignment: Text.AlignHCenter
                            placeholderText: "0"
                            inputMethodHints: Qt.ImhFormattedNumbersOnly
                            validator: IntValidator { bottom: -99999; top: 99999 }
                            text: sheet.form.priority
                            onEditingFinished: sheet.form.priority = parseInt(text, 10) || 0
                        }
                        Button { objectName: "priorityUp"; text: "+"; enabled: sheet.form.canIncrease; onClicked: sheet.form.increase() }
                    }
                    Text { Layout.fillWidth: true; wrapMode: Text.Wrap; text: "数值越大优先级越高 (0-255)，高优先级可打断低优先级发言"; textFormat: Text.PlainText; font.pixelSize: 12; color: Colors.secondary }
                    Section { text: "权限控制" }
                    RowLayout {
                        Text { text: Symbols.glyph("speaker.slash.fill"); font.family: Symbols.fontFamily; textFormat: Text.PlainText; color: Colors.orange }
                        Text { Layout.fillWidth: true; text: "禁止接收"; textFormat: Text.PlainText }
                        Switch { objectName: "muteReceive"; checked: sheet.form.muteReceive; onToggled: sheet.form.muteReceive = checked }
                    }
                    RowLayout {
                        Text { text: Symbols.glyph("mic.slash.fill"); font.family: Symbols.fontFamily; textFormat: Text.PlainText; color: Colors.red }
                        Text { Layout.fillWidth: true; text: "禁止发送"; textFormat: Text.PlainText }
                        Switch { objectName: "muteTransmit"; checked: sheet.form.muteTransmit; onToggled: sheet.form.muteTransmit = checked }
                    }
                    Text { objectName: "deviceSheetError"; visible: sheet.form.errorMessage !== ""; Layout.fillWidth: true; wrapMode: Text.Wrap; text: sheet.form.errorMessage; textFormat: Text.PlainText; color: Colors.red }
                }
            }
        }
    }
}

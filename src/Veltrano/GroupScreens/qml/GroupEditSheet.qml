import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Groups

// Creates a group, or edits and deletes one.
SheetLayer {
    id: sheet
    required property GroupEditForm form
    signal cancel()
    onEscapePressed: sheet.cancel()

    Rectangle {
        anchors { top: parent.top; bottom: parent.bottom; horizontalCenter: parent.horizontalCenter; topMargin: Math.min(40, parent.height * 0.05) }
        width: Math.min(parent.width, 640)
        radius: 12
        color: Colors.systemGroupedBackground
        ColumnLayout {
            anchors { fill: parent; margins: 16 }
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                Button { objectName: "groupSheetCancel"; text: "取消"; flat: true; onClicked: sheet.cancel() }
                Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; text: sheet.form.title; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold }
                Button {
                    objectName: "groupSheetSave"
                    flat: true
                    enabled: sheet.form.canSave
                    text: sheet.form.isLoading ? "…" : "保存"
                    onClicked: sheet.form.save()
                }
            }
            Text { text: "群组名称"; textFormat: Text.PlainText; font.pixelSize: 13; color: Colors.secondary }
            TextField { objectName: "groupName"; Layout.fillWidth: true; placeholderText: "请输入群组名称"; text: sheet.form.name; onTextEdited: sheet.form.name = text }
            Text { text: "群组类型"; textFormat: Text.PlainText; font.pixelSize: 13; color: Colors.secondary }
            ComboBox {
                id: typePicker
                objectName: "groupType"
                Layout.fillWidth: true
                model: sheet.form.typeOptions
                textRole: "name"
                currentIndex: sheet.form.selectedTypeRow
                displayText: currentIndex < 0 ? "类型" : currentText
                onActivated: (index) => sheet.form.selectedType = sheet.form.typeOptions[index].value
                // Each row: the type's image, then its name.
                delegate: ItemDelegate {
                    id: typeRow
                    required property var modelData
                    required property int index
                    objectName: "groupTypeRow"
                    width: ListView.view ? ListView.view.width : implicitWidth
                    highlighted: typePicker.highlightedIndex === index
                    contentItem: RowLayout {
                        spacing: 10
                        Text {
                            objectName: "groupTypeIcon"
                            Layout.preferredWidth: 24
                            horizontalAlignment: Text.AlignHCenter
                            text: Symbols.glyph(typeRow.modelData.icon); textFormat: Text.PlainText
                            font.family: Symbols.fontFamily; font.pixelSize: 18
                            color: Colors.blue
                        }
                        Text { Layout.fillWidth: true; text: typeRow.modelData.name; textFormat: Text.PlainText; font.pixelSize: 15 }
                    }
                }
            }
            Text { text: "群组描述"; textFormat: Text.PlainText; font.pixelSize: 13; color: Colors.secondary }
            TextArea {
                objectName: "groupNote"
                Layout.fillWidth: true
                Layout.preferredHeight: 100
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: sheet.form.note
                onTextChanged: if (text !== sheet.form.note) sheet.form.note = text
                background: Rectangle { color: "white"; radius: 8 }
            }
            Text { visible: sheet.form.errorMessage !== ""; Layout.fillWidth: true; wrapMode: Text.Wrap; text: sheet.form.errorMessage; textFormat: Text.PlainText; color: Colors.red }
            Button {
                objectName: "deleteGroupButton"
                visible: sheet.form.isEditing
                Layout.fillWidth: true
                text: "删除群组"
                palette.buttonText: Colors.red
                onClicked: confirm.open()
            }
            Item { Layout.fillHeight: true }
        }
    }

    Dialog {
        id: confirm
        anchors.centerIn: parent
        width: Math.min((parent ? parent.width : 408) - 48, 360)
        modal: true
        focus: true
        title: "确认删除"
        contentItem: ColumnLayout {
            Text { Layout.fillWidth: true; wrapMode: Text.Wrap; text: sheet.form.deleteConfirmation; textFormat: Text.PlainText }
            RowLayout {
                Button { Layout.fillWidth: true; text: "取消"; onClicked: confirm.close() }
                Button { Layout.fillWidth: true; text: "删除"; palette.buttonText: Colors.red; onClicked: { sheet.form.remove(); confirm.close() } }
            }
        }
    }
}

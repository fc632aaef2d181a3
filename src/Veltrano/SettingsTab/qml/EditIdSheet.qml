import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.SettingsTab
import Veltrano.Style

// One radio identifier: the field (the hint under it is advice only), the
// last save's failure, and "保存".
FormSheet {
    id: sheet
    required property EditIdForm form
    objectName: "editIdSheet"
    title: form.title

    Connections {
        target: sheet.form
        function onSaved() { sheet.close() }
    }

    ColumnLayout {
        x: (parent.width - width) / 2
        y: 20
        width: Math.min(parent.width - 32, 720)
        spacing: 8
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 50
            radius: 12
            color: Colors.systemBackground
            TextField {
                objectName: "idField"
                anchors { fill: parent; leftMargin: 12; rightMargin: 12 }
                placeholderText: sheet.form.label
                text: sheet.form.value
                inputMethodHints: Qt.ImhPreferNumbers
                background: null
                font.pixelSize: 17
                onTextEdited: sheet.form.value = text
            }
        }
        Text {
            Layout.leftMargin: 16
            text: sheet.form.hint
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Colors.secondary
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 12
            visible: sheet.form.errorMessage !== ""
            implicitHeight: errorText.implicitHeight + 24
            radius: 12
            color: Colors.systemBackground
            Text {
                id: errorText
                objectName: "idError"
                anchors { fill: parent; margins: 12 }
                text: sheet.form.errorMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Colors.red
            }
        }
        Rectangle {
            objectName: "saveButton"
            Layout.fillWidth: true
            Layout.topMargin: 12
            implicitHeight: 50
            radius: 12
            color: Colors.systemBackground
            Text {
                anchors.centerIn: parent
                visible: !sheet.form.isLoading
                text: "保存"; textFormat: Text.PlainText
                font.pixelSize: 17
                color: Colors.blue
            }
            BusyIndicator { anchors.centerIn: parent; visible: sheet.form.isLoading; running: visible; implicitWidth: 28; implicitHeight: 28 }
            MouseArea { anchors.fill: parent; enabled: !sheet.form.isLoading; onClicked: sheet.form.save() }
        }
    }
}

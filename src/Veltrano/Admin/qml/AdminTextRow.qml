import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style

// A text field row of a form section, with a hairline below.
Item {
    id: row
    property alias fieldName: field.objectName
    property string value
    property string placeholder
    // A caption before the field, so that a filled field still says what it holds.
    property string label
    property bool secret: false
    property bool last: false
    property int inputHints: Qt.ImhNone
    signal edited(string text)
    Layout.fillWidth: true
    implicitHeight: 46

    Text {
        id: caption
        visible: row.label !== ""
        width: visible ? 84 : 0
        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        elide: Text.ElideRight
        text: row.label; textFormat: Text.PlainText
        font.pixelSize: 15; color: Colors.gray
    }
    TextField {
        id: field
        anchors { left: caption.right; right: parent.right; top: parent.top; bottom: parent.bottom; topMargin: 2; bottomMargin: 2 }
        background: null
        leftPadding: 0
        placeholderText: row.placeholder
        text: row.value
        echoMode: row.secret ? TextInput.Password : TextInput.Normal
        inputMethodHints: row.inputHints
        font.pixelSize: 17
        onTextEdited: row.edited(text)
    }
    Rectangle { visible: !row.last; anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Colors.systemGray6 }
}

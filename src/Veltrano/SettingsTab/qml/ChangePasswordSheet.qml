import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.SettingsTab
import Veltrano.Style

// The password form: the current password, the new one twice, the rule
// broken under them, the last attempt's failure; "确认" sends.
FormSheet {
    id: sheet
    required property PasswordForm form
    objectName: "changePasswordSheet"
    title: "修改密码"
    trailingText: "确认"
    trailingEnabled: form.canConfirm
    onTrailingClicked: form.confirm()

    component SecretField: TextField {
        Layout.fillWidth: true
        Layout.preferredHeight: 48
        leftPadding: 16
        echoMode: TextInput.Password
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        background: null
        font.pixelSize: 17
    }
    component Header: Text {
        Layout.leftMargin: 16
        Layout.topMargin: 12
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: Colors.secondary
    }

    ColumnLayout {
        x: (parent.width - width) / 2
        y: 8
        width: Math.min(parent.width - 32, 720)
        spacing: 6

        Header { text: "验证身份" }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 48
            radius: 12
            color: Colors.systemBackground
            SecretField {
                objectName: "oldPassword"
                anchors.fill: parent
                placeholderText: "当前密码"
                onTextEdited: sheet.form.oldPassword = text
            }
        }
        Header { text: "设置新密码" }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: newColumn.implicitHeight
            radius: 12
            color: Colors.systemBackground
            ColumnLayout {
                id: newColumn
                width: parent.width
                spacing: 0
                SecretField { objectName: "newPassword"; placeholderText: "新密码"; onTextEdited: sheet.form.newPassword = text }
                Rectangle { Layout.fillWidth: true; Layout.leftMargin: 16; implicitHeight: 1; color: Colors.systemGray6 }
                SecretField { objectName: "confirmPassword"; placeholderText: "确认新密码"; onTextEdited: sheet.form.confirmPassword = text }
            }
        }
        Text {
            objectName: "passwordFooter"
            Layout.leftMargin: 16
            text: sheet.form.passwordError !== "" ? sheet.form.passwordError : "密码至少6位"
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: sheet.form.passwordError !== "" ? Colors.red : Colors.secondary
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 12
            visible: sheet.form.errorMessage !== ""
            implicitHeight: failure.implicitHeight + 24
            radius: 12
            color: Colors.systemBackground
            Text {
                id: failure
                objectName: "passwordError"
                anchors { fill: parent; margins: 12 }
                text: sheet.form.errorMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: Colors.red
            }
        }
        BusyIndicator { Layout.alignment: Qt.AlignHCenter; visible: sheet.form.isLoading; running: visible }
    }

    Popup {
        objectName: "passwordSuccess"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 270
        modal: true
        padding: 0
        visible: sheet.form.showSuccess
        // Takes the keyboard when it opens; Escape answers it as "确定"
        // does, closing the sheet under it.
        focus: true
        closePolicy: Popup.CloseOnEscape
        onClosed: if (sheet.form.showSuccess) sheet.close()
        background: Rectangle { radius: 14; color: Colors.systemBackground }
        contentItem: ColumnLayout {
            spacing: 0
            Text {
                Layout.fillWidth: true; Layout.topMargin: 20
                horizontalAlignment: Text.AlignHCenter
                text: "密码修改成功"; textFormat: Text.PlainText
                font.pixelSize: 17; font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true; Layout.margins: 16; Layout.topMargin: 4
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "请使用新密码重新登录"; textFormat: Text.PlainText
                font.pixelSize: 13
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Colors.systemGray6 }
            Text {
                objectName: "passwordSuccessOk"
                Layout.fillWidth: true; Layout.preferredHeight: 44
                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                text: "确定"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold; color: Colors.blue
                MouseArea { anchors.fill: parent; onClicked: sheet.close() }
            }
        }
    }
}

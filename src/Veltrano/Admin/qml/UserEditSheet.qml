import QtQuick
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Admin

// Adds an account or edits one; shown while the form is open.
AdminSheet {
    id: sheet
    required property UserEditForm form
    namePrefix: "userSheet"
    shown: form.isOpen
    title: form.title
    confirmText: "保存"
    confirmEnabled: form.canSave
    onCancelled: form.close()
    onConfirmed: form.save()

    AdminFormSection {
        header: "账号信息"
        AdminTextRow {
            fieldName: "userPhone"
            label: "手机号"
            placeholder: "手机号"
            inputHints: Qt.ImhDialableCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            value: sheet.form.phone
            onEdited: (text) => sheet.form.phone = text
        }
        AdminTextRow {
            fieldName: "userPassword"
            label: "密码"
            last: true
            secret: true
            placeholder: sheet.form.passwordPlaceholder
            value: sheet.form.password
            onEdited: (text) => sheet.form.password = text
        }
    }
    AdminFormSection {
        header: "个人信息"
        AdminTextRow {
            fieldName: "userName"
            label: "姓名"
            placeholder: "姓名"
            value: sheet.form.name
            onEdited: (text) => sheet.form.name = text
        }
        AdminTextRow {
            fieldName: "userCallsign"
            label: "呼号"
            last: true
            placeholder: "呼号"
            inputHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
            value: sheet.form.callsign
            onEdited: (text) => sheet.form.callsign = text
        }
    }
    AdminFormSection {
        header: "权限设置"
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 46
            Text { Layout.fillWidth: true; text: "管理员权限"; textFormat: Text.PlainText; font.pixelSize: 17 }
            AdminSwitch {
                objectName: "userIsAdmin"
                on: sheet.form.isAdmin
                onTapped: sheet.form.isAdmin = !sheet.form.isAdmin
            }
        }
    }
    AdminFormSection {
        visible: sheet.form.errorMessage !== ""
        Text {
            objectName: "userSheetError"
            Layout.fillWidth: true
            Layout.topMargin: 12; Layout.bottomMargin: 12
            wrapMode: Text.Wrap
            text: sheet.form.errorMessage; textFormat: Text.PlainText
            font.pixelSize: 15; color: Colors.red
        }
    }
}

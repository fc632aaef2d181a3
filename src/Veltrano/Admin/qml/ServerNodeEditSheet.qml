import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Admin

// Creates a node or edits one; shown while the form is open.
AdminSheet {
    id: sheet
    required property ServerNodeEditForm form
    namePrefix: "nodeSheet"
    shown: form.isOpen
    title: form.title
    confirmText: "保存"
    confirmEnabled: form.canSave
    onCancelled: form.close()
    onConfirmed: form.save()

    AdminFormSection {
        header: "基本信息"
        AdminTextRow {
            fieldName: "nodeName"
            label: "名称"
            placeholder: "节点名称"
            value: sheet.form.name
            onEdited: (text) => sheet.form.name = text
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 46
            Text { Layout.preferredWidth: 84; text: "服务器类型"; textFormat: Text.PlainText; font.pixelSize: 15; color: Colors.gray }
            ComboBox {
                objectName: "nodeServerType"
                Layout.fillWidth: true
                model: sheet.form.serverTypes
                textRole: "label"
                currentIndex: sheet.form.serverTypeRow
                displayText: currentIndex < 0 ? "" : currentText
                onActivated: (index) => sheet.form.serverTypeRow = index
            }
        }
    }
    AdminFormSection {
        header: "网络配置"
        footer: "IP地址和域名至少填写一项，端口默认60050"
        AdminTextRow {
            fieldName: "nodeIpAddr"
            label: "IP 地址"
            placeholder: "IP 地址"
            inputHints: Qt.ImhPreferNumbers | Qt.ImhNoAutoUppercase
            value: sheet.form.ipAddr
            onEdited: (text) => sheet.form.ipAddr = text
        }
        AdminTextRow {
            fieldName: "nodeDnsName"
            label: "域名"
            placeholder: "域名"
            inputHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            value: sheet.form.dnsName
            onEdited: (text) => sheet.form.dnsName = text
        }
        AdminTextRow {
            fieldName: "nodeUdpPort"
            label: "UDP 端口"
            last: true
            placeholder: "UDP 端口"
            inputHints: Qt.ImhDigitsOnly
            value: sheet.form.udpPort
            onEdited: (text) => sheet.form.udpPort = text
        }
    }
    AdminFormSection {
        header: "其他"
        AdminTextRow {
            fieldName: "nodeNote"
            label: "备注"
            last: true
            placeholder: "备注"
            value: sheet.form.note
            onEdited: (text) => sheet.form.note = text
        }
    }
    AdminFormSection {
        visible: sheet.form.errorMessage !== ""
        Text {
            objectName: "nodeSheetError"
            Layout.fillWidth: true
            Layout.topMargin: 12; Layout.bottomMargin: 12
            wrapMode: Text.Wrap
            text: sheet.form.errorMessage; textFormat: Text.PlainText
            font.pixelSize: 15; color: Colors.red
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Admin

// Reviews one pending request: its details, the licence picture's row, an
// optional remark, and approve or reject.
AdminSheet {
    id: sheet
    required property RegistrationReviewForm form
    namePrefix: "reviewSheet"
    shown: form.isOpen
    title: "审核注册申请"
    onCancelled: form.close()

    component InfoRow: RowLayout {
        property string label
        property string value
        property bool last: false
        Layout.fillWidth: true
        Layout.preferredHeight: 44
        Text { text: parent.label; textFormat: Text.PlainText; font.pixelSize: 17; color: Colors.gray }
        Item { Layout.fillWidth: true }
        FittedName { Layout.maximumWidth: 360; name: parent.value; font.pixelSize: 17 }
    }
    component DecisionButton: Rectangle {
        id: decision
        property string symbol
        property string label
        property color tint
        signal clicked()
        Layout.fillWidth: true
        Layout.preferredHeight: 48
        radius: 10
        color: tint
        opacity: enabled ? 1 : 0.6
        Row {
            anchors.centerIn: parent
            spacing: 6
            BusyIndicator { visible: sheet.form.isLoading; running: visible; padding: 0; width: 26; height: 26; palette.dark: "white" }
            AdminSymbol { visible: !sheet.form.isLoading; name: decision.symbol; size: 20; color: "white"; anchors.verticalCenter: parent.verticalCenter }
            Text { visible: !sheet.form.isLoading; text: decision.label; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold; color: "white"; anchors.verticalCenter: parent.verticalCenter }
        }
        MouseArea { anchors.fill: parent; onClicked: decision.clicked() }
    }

    AdminFormSection {
        header: "申请信息"
        InfoRow { label: "呼号"; value: sheet.form.stationLabel }
        InfoRow { label: "用户名"; value: sheet.form.phone }
        InfoRow { visible: sheet.form.createTime !== ""; label: "申请时间"; value: sheet.form.createTime }
    }
    AdminFormSection {
        visible: sheet.form.hasImage
        header: "证件图片"
        RowLayout {
            objectName: "licenceImageRow"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            Text { Layout.fillWidth: true; text: "查看执照图片"; textFormat: Text.PlainText; font.pixelSize: 17 }
            AdminSymbol { name: "photo"; size: 22; color: Colors.blue }
            TapHandler { onTapped: sheet.form.openImage() }
        }
    }
    AdminFormSection {
        header: "审核意见"
        AdminTextRow {
            fieldName: "reviewNote"
            last: true
            placeholder: "审核备注（可选）"
            value: sheet.form.note
            onEdited: (text) => sheet.form.note = text
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 12
        DecisionButton {
            objectName: "approveRegistration"
            enabled: !sheet.form.isLoading
            symbol: "checkmark.circle.fill"; label: "通过申请"; tint: Colors.green
            onClicked: sheet.form.approve()
        }
        DecisionButton {
            objectName: "rejectRegistration"
            enabled: !sheet.form.isLoading
            symbol: "xmark.circle.fill"; label: "拒绝申请"; tint: Colors.red
            onClicked: sheet.form.reject()
        }
    }
    AdminFormSection {
        visible: sheet.form.errorMessage !== ""
        Text {
            objectName: "reviewSheetError"
            Layout.fillWidth: true
            Layout.topMargin: 12; Layout.bottomMargin: 12
            wrapMode: Text.Wrap
            text: sheet.form.errorMessage; textFormat: Text.PlainText
            font.pixelSize: 15; color: Colors.red
        }
    }
}

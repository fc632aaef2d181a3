import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.SettingsTab
import Veltrano.Style

// The report form for one station: five reasons, an optional remark,
// "提交". The confirmation says that nothing was sent, and offers to block
// the station.
FormSheet {
    id: sheet
    required property string callsign
    required property BlockedListModel blocks
    objectName: "reportUserSheet"
    title: "举报用户"
    trailingText: "提交"
    trailingEnabled: form.canSubmit
    onTrailingClicked: form.submit()

    ReportForm { id: form; callsign: sheet.callsign; blocks: sheet.blocks }

    component Header: Text {
        Layout.leftMargin: 16
        Layout.topMargin: 12
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: Colors.secondary
    }

    Flickable {
        anchors.fill: parent
        contentHeight: body.implicitHeight + 40
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: body
            x: (parent.width - width) / 2
            y: 8
            width: Math.min(parent.width - 32, 720)
            spacing: 6

            Header { text: "举报信息" }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 48
                radius: 12
                color: Colors.systemBackground
                RowLayout {
                    anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
                    Text { text: "被举报用户"; textFormat: Text.PlainText; font.pixelSize: 17; color: Colors.secondary }
                    Item { Layout.fillWidth: true }
                    Text { objectName: "reportedCallsign"; text: form.shownCallsign; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.Medium }
                }
            }
            Header { text: "举报原因" }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: reasons.implicitHeight
                radius: 12
                color: Colors.systemBackground
                ColumnLayout {
                    id: reasons
                    width: parent.width
                    spacing: 0
                    Repeater {
                        model: form.reasons
                        delegate: Item {
                            required property string modelData
                            required property int index
                            objectName: "reason_" + index
                            Layout.fillWidth: true
                            implicitHeight: 48
                            RowLayout {
                                anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
                                Text { Layout.fillWidth: true; text: modelData; textFormat: Text.PlainText; font.pixelSize: 17 }
                                Text {
                                    objectName: "reasonCheck"
                                    visible: form.selectedReason === modelData
                                    text: Symbols.glyph("checkmark"); textFormat: Text.PlainText
                                    font.family: Symbols.fontFamily; font.pixelSize: 20
                                    color: Colors.blue
                                }
                            }
                            Rectangle {
                                visible: index < form.reasons.length - 1
                                anchors { bottom: parent.bottom; left: parent.left; leftMargin: 16; right: parent.right }
                                height: 1
                                color: Colors.systemGray6
                            }
                            MouseArea { anchors.fill: parent; onClicked: form.choose(modelData) }
                        }
                    }
                }
            }
            Header { text: "补充说明（选填）" }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: Math.max(80, remark.implicitHeight + 16)
                radius: 12
                color: Colors.systemBackground
                TextArea {
                    id: remark
                    objectName: "reportRemark"
                    anchors { fill: parent; margins: 8 }
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    background: null
                    font.pixelSize: 17
                    onTextChanged: form.additionalInfo = text
                }
            }
        }
    }

    Popup {
        objectName: "reportConfirmation"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 280
        modal: true
        padding: 0
        visible: form.submitted
        // Takes the keyboard when it opens; Escape answers it as "确定"
        // does, closing the sheet under it.
        focus: true
        closePolicy: Popup.CloseOnEscape
        onClosed: if (form.submitted) sheet.close()
        background: Rectangle { radius: 14; color: Colors.systemBackground }
        contentItem: ColumnLayout {
            spacing: 0
            Text {
                Layout.fillWidth: true; Layout.topMargin: 20; Layout.leftMargin: 16; Layout.rightMargin: 16
                horizontalAlignment: Text.AlignHCenter
                text: form.confirmationTitle; textFormat: Text.PlainText
                font.pixelSize: 17; font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true; Layout.margins: 16; Layout.topMargin: 4
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: form.confirmationMessage; textFormat: Text.PlainText
                font.pixelSize: 13
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Colors.systemGray6 }
            Text {
                objectName: "reportBlock"
                visible: form.offersBlock
                Layout.fillWidth: true; Layout.preferredHeight: 44
                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                text: "屏蔽该电台"; textFormat: Text.PlainText; font.pixelSize: 17; color: Colors.red
                MouseArea { anchors.fill: parent; onClicked: { form.blockStation(); sheet.close() } }
            }
            Rectangle { visible: form.offersBlock; Layout.fillWidth: true; implicitHeight: 1; color: Colors.systemGray6 }
            Text {
                objectName: "reportOk"
                Layout.fillWidth: true; Layout.preferredHeight: 44
                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                text: "确定"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold; color: Colors.blue
                MouseArea { anchors.fill: parent; onClicked: sheet.close() }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Dmr
import Veltrano.Style

// The talk-group sheet: half the window high, one row per announced talk
// group (ascending), a check on the current one.
Popup {
    id: sheet
    objectName: "dmrTalkGroupSheet"
    required property DmrRoomModel room
    parent: Overlay.overlay
    width: parent ? Math.min(parent.width, 640) : 390
    height: parent ? Math.round(parent.height / 2) : 420
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height - height : 0
    modal: true
    // Takes the keyboard when it opens, so Escape closes it.
    focus: true
    padding: 0
    visible: room.showTGPicker
    onClosed: room.closeTGPicker()
    background: Rectangle { color: Colors.systemBackground; radius: 12 }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Item {
            Layout.fillWidth: true
            implicitHeight: 52
            Text {
                anchors.centerIn: parent
                text: "选择 Talk Group"
                textFormat: Text.PlainText
                font { pixelSize: 17; weight: Font.DemiBold }
                color: Colors.primary
            }
            Text {
                objectName: "dmrSheetClose"
                anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                text: "关闭"
                textFormat: Text.PlainText
                font.pixelSize: 17
                color: Colors.blue
                MouseArea { anchors.fill: parent; anchors.margins: -8; onClicked: sheet.room.closeTGPicker() }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Colors.systemGray6 }
        ListView {
            objectName: "dmrTalkGroupList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: sheet.room.talkGroupRows
            delegate: Item {
                id: row
                required property var modelData
                width: ListView.view.width
                implicitHeight: rowContent.implicitHeight + 8 + 16
                objectName: "dmrTalkGroupRow_" + modelData.tgID
                RowLayout {
                    id: rowContent
                    anchors { left: parent.left; right: parent.right; leftMargin: 16; rightMargin: 16; verticalCenter: parent.verticalCenter }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: row.modelData.number
                            textFormat: Text.PlainText
                            font { family: DmrUi.monoFamily; pixelSize: 18; bold: true }
                            color: Colors.primary
                        }
                        FittedName {
                            width: parent.width
                            name: row.modelData.name
                            font.pixelSize: 14
                            color: Colors.secondary
                        }
                    }
                    DmrSymbol {
                        visible: row.modelData.checked
                        name: "checkmark.circle.fill"
                        size: 20
                        color: Colors.green
                    }
                }
                Rectangle { anchors { bottom: parent.bottom; left: parent.left; leftMargin: 16; right: parent.right } height: 1; color: Colors.systemGray6 }
                MouseArea { anchors.fill: parent; onClicked: sheet.room.selectTalkGroup(row.modelData.tgID) }
            }
        }
    }
}

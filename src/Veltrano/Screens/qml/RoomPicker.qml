import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Screens
import Veltrano.Style

// The header's room picker ("切换房间"): the groups by id with the DMR
// bridge second; the current room is checked and cannot be picked.
Popup {
    id: picker
    required property RootController rootState
    objectName: "roomPicker"
    parent: Overlay.overlay
    width: parent ? parent.width : 390
    height: parent ? parent.height * 0.7 : 500
    y: parent ? parent.height - height : 0
    modal: true
    // Takes the keyboard when it opens, so Escape closes it.
    focus: true
    padding: 0
    visible: rootState.showMainRoomPicker
    onClosed: rootState.showMainRoomPicker = false
    readonly property var rows: visible ? rootState.pickerRows : []
    background: Rectangle { color: Colors.systemGroupedBackground; radius: 12 }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Item {
            Layout.fillWidth: true
            implicitHeight: 52
            Text {
                anchors.centerIn: parent
                text: "切换房间"
                textFormat: Text.PlainText
                font { pixelSize: 17; weight: Font.DemiBold }
                color: Colors.primary
            }
            ToolButton {
                objectName: "roomPickerCancel"
                anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                contentItem: Text {
                    text: "取消"
                    textFormat: Text.PlainText
                    font.pixelSize: 17
                    color: Colors.blue
                }
                onClicked: rootState.showMainRoomPicker = false
            }
        }
        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            clip: true
            model: picker.rows
            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                readonly property bool isDmr: modelData.kind === "dmr"
                width: ListView.view.width
                objectName: isDmr ? "roomRowDmr" : "roomRow_" + modelData.id
                enabled: !modelData.isCurrent
                topPadding: 8
                bottomPadding: 8
                leftPadding: 12
                rightPadding: 14
                // One rounded block: only the block's outer corners are
                // round; the halves under a join are squared off.
                background: Rectangle {
                    id: rowBackground
                    color: row.pressed ? Colors.systemGray6 : "white"
                    radius: 10
                    Rectangle {
                        objectName: "squareTop"
                        visible: !row.modelData.roundTop
                        anchors { top: parent.top; left: parent.left; right: parent.right }
                        height: parent.height / 2
                        color: rowBackground.color
                    }
                    Rectangle {
                        objectName: "squareBottom"
                        visible: !row.modelData.roundBottom
                        anchors { bottom: parent.bottom; left: parent.left; right: parent.right }
                        height: parent.height / 2
                        color: rowBackground.color
                    }
                    Rectangle {
                        visible: row.index > 0
                        anchors { top: parent.top; left: parent.left; right: parent.right; leftMargin: 60 }
                        height: 0.5
                        color: Colors.systemGray3
                    }
                }
                contentItem: RowLayout {
                    spacing: 8
                    opacity: row.modelData.contentOpacity
                    Rectangle {
                        width: 36; height: 36; radius: 18
                        color: Qt.rgba(row.modelData.accent.r, row.modelData.accent.g, row.modelData.accent.b, 0.2)
                        Symbol { anchors.centerIn: parent; name: row.modelData.symbol; size: 14; color: row.modelData.accent }
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        FittedName {
                            width: parent.width
                            name: row.modelData.title
                            font { pixelSize: 15; weight: Font.Medium }
                            color: Colors.primary
                        }
                        Text {
                            text: row.modelData.subtitle
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            font.family: row.isDmr ? Qt.application.font.family : "monospace"
                            color: Colors.secondary
                        }
                    }
                    RowLayout {
                        visible: !row.isDmr
                        spacing: 2
                        Text {
                            objectName: "roomOnline_" + row.modelData.id
                            text: row.modelData.countText
                            textFormat: Text.PlainText
                            font { pixelSize: 13; weight: Font.Medium }
                            color: row.modelData.countLit ? "#30D158" : Colors.secondary
                        }
                        Text { text: "人"; textFormat: Text.PlainText; font.pixelSize: 12; color: Colors.secondary }
                    }
                    RowLayout {
                        visible: row.isDmr
                        spacing: 4
                        Rectangle { width: 8; height: 8; radius: 4; color: row.modelData.statusDot }
                        Text {
                            objectName: row.isDmr ? "dmrStatusText" : ""
                            text: row.modelData.statusText
                            textFormat: Text.PlainText
                            font { pixelSize: 13; weight: Font.Medium }
                            color: row.modelData.statusLit ? "#30D158" : Colors.secondary
                        }
                    }
                    Symbol {
                        objectName: "roomCheck_" + row.modelData.id
                        visible: row.modelData.isCurrent
                        name: "checkmark.circle.fill"
                        size: 18
                        color: Colors.blue
                    }
                }
                onClicked: row.isDmr ? picker.rootState.selectKZVDMR() : picker.rootState.selectGroup(row.modelData.group)
            }
        }
    }
}

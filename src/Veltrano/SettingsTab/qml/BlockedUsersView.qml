import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.SettingsTab
import Veltrano.Style

// The blocked callsigns in their order, each with "取消屏蔽"; an empty
// state when there are none. Closes with "完成".
FormSheet {
    id: sheet
    required property BlockedListModel blocks
    objectName: "blockedUsers"
    title: "屏蔽用户管理"
    leadingText: ""
    trailingText: "完成"
    onTrailingClicked: close()

    ColumnLayout {
        objectName: "blockedEmpty"
        anchors.centerIn: parent
        visible: sheet.blocks.isEmpty
        spacing: 16
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: sheet.blocks.glyph("person.crop.circle.badge.checkmark")
            textFormat: Text.PlainText
            font.family: Symbols.fontFamily
            font.pixelSize: 48
            color: Colors.gray
        }
        Text { Layout.alignment: Qt.AlignHCenter; text: "暂无屏蔽用户"; textFormat: Text.PlainText; font.pixelSize: 17; color: Colors.secondary }
    }

    Rectangle {
        visible: !sheet.blocks.isEmpty
        x: (parent.width - width) / 2
        y: 20
        width: Math.min(parent.width - 32, 720)
        height: list.height
        radius: 12
        color: Colors.systemBackground
    }
    ListView {
        id: list
        objectName: "blockedList"
        visible: !sheet.blocks.isEmpty
        x: (parent.width - width) / 2
        y: 20
        width: Math.min(parent.width - 32, 720)
        height: Math.min(contentHeight, parent.height - 40)
        clip: true
        model: sheet.blocks.callsigns
        delegate: Item {
            required property string modelData
            required property int index
            objectName: "blocked_" + modelData
            width: ListView.view.width
            height: 52
            RowLayout {
                anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
                spacing: 12
                Text {
                    text: sheet.blocks.glyph("person.fill.xmark")
                    textFormat: Text.PlainText
                    font.family: Symbols.fontFamily
                    font.pixelSize: 20
                    color: Colors.red
                }
                FittedName { Layout.fillWidth: true; name: sheet.blocks.shownName(modelData); font.pixelSize: 17 }
                Text {
                    objectName: "unblock_" + modelData
                    text: "取消屏蔽"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Colors.blue
                    MouseArea { anchors.fill: parent; anchors.margins: -10; onClicked: sheet.blocks.unblock(modelData) }
                }
            }
            Rectangle {
                visible: index < sheet.blocks.callsigns.length - 1
                anchors { bottom: parent.bottom; left: parent.left; leftMargin: 48; right: parent.right }
                height: 1
                color: Colors.systemGray6
            }
        }
    }
}

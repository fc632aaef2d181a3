import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Groups

// One device of the detail list: model symbol, call sign and nickname, the
// administrators' buttons, the details opened by a tap on the name, and the
// long-press menu. Every command goes out as `command(action)`.
Rectangle {
    id: card
    required property var card
    signal command(string action)
    property bool expanded: false

    implicitHeight: content.implicitHeight
    radius: 12
    color: card.card.isOnline ? Qt.rgba(Colors.green.r, Colors.green.g, Colors.green.b, 0.12) : "white"
    clip: true

    component Glyph: Text {
        property string name
        property real size: 16
        text: Symbols.glyph(name); font.family: Symbols.fontFamily; font.pixelSize: size; textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter; horizontalAlignment: Text.AlignHCenter
    }
    component StripButton: Rectangle {
        property string label
        property color tint
        property bool filled: false
        signal tapped()
        width: 40; height: 28; radius: 5
        color: filled ? Qt.rgba(tint.r, tint.g, tint.b, 0.15) : "transparent"
        border.width: 1
        border.color: tint
        Text { anchors.centerIn: parent; text: parent.label; textFormat: Text.PlainText; font.pixelSize: 12; font.weight: Font.Medium; color: parent.filled || parent.label === "删除" || parent.label === "换组" ? parent.tint : Colors.gray }
        MouseArea { anchors.fill: parent; onClicked: parent.tapped() }
    }

    // The menu opens from anywhere on the card: a long press, or a right
    // click on the desktop.
    function openMenu(area, x, y) { if (menu.count > 0) menu.popup(area, x, y) }
    MouseArea {
        id: cardArea
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        pressAndHoldInterval: 500
        onPressAndHold: (mouse) => card.openMenu(cardArea, mouse.x, mouse.y)
        onClicked: (mouse) => { if (mouse.button === Qt.RightButton) card.openMenu(cardArea, mouse.x, mouse.y) }
    }

    ColumnLayout {
        id: content
        width: parent.width
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8
            Glyph { name: card.card.icon; size: 22; color: card.card.isOnline ? Qt.rgba(0.2, 0.7, 0.3, 1) : Colors.gray; Layout.preferredWidth: 36 }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                FittedName { Layout.fillWidth: true; objectName: "deviceTitle"; name: card.card.title; font.pixelSize: 15; font.weight: Font.DemiBold; color: card.card.isOnline ? Colors.primary : Colors.secondary }
                FittedName { Layout.fillWidth: true; visible: card.card.nickname !== ""; name: card.card.nickname; font.pixelSize: 12; color: card.card.isOnline ? Qt.rgba(0.2, 0.6, 0.3, 1) : Colors.secondary }
            }
            RowLayout {
                visible: card.card.adminStrip
                spacing: 6
                StripButton { label: "禁收"; tint: card.card.muteReceive ? Colors.orange : Qt.rgba(0.56, 0.56, 0.58, 0.4); filled: card.card.muteReceive; onTapped: card.command("muteReceive") }
                StripButton { label: "禁发"; tint: card.card.muteTransmit ? Colors.red : Qt.rgba(0.56, 0.56, 0.58, 0.4); filled: card.card.muteTransmit; onTapped: card.command("muteTransmit") }
                StripButton { visible: card.card.offersDelete; label: "删除"; tint: Colors.red; onTapped: card.command("delete") }
                StripButton { label: "换组"; tint: Colors.green; onTapped: card.command("changeGroup") }
            }
        }

        Rectangle { visible: card.expanded; Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; height: 1; color: Colors.systemGray6 }

        RowLayout {
            visible: card.expanded
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.topMargin: 10
            spacing: 16
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: card.card.rows
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Text { Layout.preferredWidth: 70; Layout.alignment: Qt.AlignTop; text: modelData.label; textFormat: Text.PlainText; font.pixelSize: 14; color: Colors.secondary }
                        Text { Layout.fillWidth: true; wrapMode: Text.Wrap; text: modelData.value; textFormat: Text.PlainText; font.pixelSize: 14 }
                    }
                }
            }
            ColumnLayout {
                visible: card.card.adminStrip
                Layout.alignment: Qt.AlignTop
                spacing: 8
                Repeater {
                    model: [["edit", "gearshape.fill", "配置", Colors.blue, card.card.offersEdit], ["at", "terminal.fill", "AT", Colors.named("purple"), card.card.offersAT]]
                    delegate: Rectangle {
                        required property var modelData
                        visible: modelData[4]
                        width: 72; height: 32; radius: 8; color: modelData[3]
                        RowLayout {
                            anchors.centerIn: parent
                            spacing: 4
                            Glyph { name: modelData[1]; size: 13; color: "white" }
                            Text { text: modelData[2]; textFormat: Text.PlainText; font.pixelSize: 13; font.weight: Font.Medium; color: "white" }
                        }
                        MouseArea { anchors.fill: parent; onClicked: card.command(modelData[0]) }
                    }
                }
            }
        }
    }

    // A tap on the name column opens and closes the details; a long press
    // or a right click there opens the card's menu like anywhere else.
    MouseArea {
        id: nameArea
        objectName: "deviceName"
        x: 56; y: 0
        width: Math.max(0, card.width - 56 - (card.card.adminStrip ? 200 : 12))
        height: 64
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        pressAndHoldInterval: 500
        onPressAndHold: (mouse) => card.openMenu(nameArea, mouse.x, mouse.y)
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) card.openMenu(nameArea, mouse.x, mouse.y)
            else card.expanded = !card.expanded
        }
    }

    Menu {
        id: menu
        objectName: "deviceMenu"
        Instantiator {
            model: card.card.menu
            delegate: MenuItem {
                id: entry
                required property var modelData
                readonly property bool divider: modelData.action === "divider"
                readonly property color tint: modelData.destructive ? Colors.red : Colors.primary
                objectName: divider ? "deviceMenuDivider" : "deviceMenu_" + modelData.action
                text: modelData.text
                height: divider ? 9 : implicitHeight
                enabled: !divider
                contentItem: Item {
                    implicitWidth: entry.divider ? 0 : entryRow.implicitWidth
                    implicitHeight: entry.divider ? 1 : entryRow.implicitHeight
                    Rectangle {
                        visible: entry.divider
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 1
                        color: Colors.systemGray3
                    }
                    RowLayout {
                        id: entryRow
                        visible: !entry.divider
                        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                        spacing: 10
                        Text {
                            Layout.preferredWidth: 20
                            horizontalAlignment: Text.AlignHCenter
                            text: Symbols.glyph(entry.modelData.icon); textFormat: Text.PlainText
                            font.family: Symbols.fontFamily; font.pixelSize: 16; color: entry.tint
                        }
                        Text { objectName: "deviceMenuText"; text: entry.text; textFormat: Text.PlainText; font.pixelSize: 15; color: entry.tint }
                    }
                }
                onTriggered: card.command(modelData.action)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}

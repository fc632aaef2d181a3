import QtQuick
import QtQuick.Shapes
import Veltrano.Voice

// The dark strip of icon buttons over a long-pressed item, with its pointer.
// It only raises its signals; the screen decides and closes it.
Item {
    id: menu
    property point position
    property bool isSelfMessage: false
    property bool isBlocked: false
    signal multiSelect()
    signal remove()
    signal report()
    signal block()

    readonly property color grey: Qt.rgba(0.2, 0.2, 0.2, 1)
    readonly property point center: VoiceUi.contextMenuCenter(position.x, position.y)
    width: strip.width
    height: strip.height + 6
    x: VoiceUi.contextMenuLeft(center.x, width, parent ? parent.width : 0)
    y: center.y - height / 2

    Rectangle {
        id: strip
        width: items.width
        height: 50
        radius: 8
        color: menu.grey
        Row {
            id: items
            Repeater {
                model: VoiceUi.contextMenuItems(menu.isSelfMessage, true, true, menu.isBlocked)
                delegate: Item {
                    objectName: "menuItem_" + modelData.kind
                    width: modelData.kind === "divider" ? 0.5 : 56
                    height: 50
                    Rectangle { visible: modelData.kind === "divider"; anchors.centerIn: parent; width: 0.5; height: 30; color: Qt.rgba(1, 1, 1, 0.2) }
                    Column {
                        visible: modelData.kind !== "divider"
                        anchors.centerIn: parent
                        spacing: 4
                        Text { anchors.horizontalCenter: parent.horizontalCenter; text: modelData.glyph; textFormat: Text.PlainText; font.family: "Material Icons"; font.pixelSize: 18; color: modelData.color }
                        Text { anchors.horizontalCenter: parent.horizontalCenter; text: modelData.text; textFormat: Text.PlainText; font.pixelSize: 11; color: modelData.color }
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: modelData.kind !== "divider"
                        onClicked: {
                            switch (modelData.kind) {
                            case "multiSelect": menu.multiSelect(); break
                            case "delete": menu.remove(); break
                            case "report": menu.report(); break
                            default: menu.block(); break
                            }
                        }
                    }
                }
            }
        }
    }
    Shape {
        anchors.top: strip.bottom
        // The pointer stays over the pressed bubble when the strip is kept on screen.
        x: menu.center.x - menu.x - width / 2
        width: 12; height: 6
        ShapePath {
            fillColor: menu.grey
            strokeColor: "transparent"
            startX: 6; startY: 6
            PathLine { x: 0; y: 0 }
            PathLine { x: 12; y: 0 }
            PathLine { x: 6; y: 6 }
        }
    }
}

import QtQuick
import QtQuick.Shapes
import Veltrano.Voice

// The dark strip of icon buttons over a long-pressed item (under it where
// the list has no room above), with its pointer at the item. It only raises
// its signals; the screen decides and closes it.
Item {
    id: menu
    // The pressed bubble and the list's visible part, in the parent's
    // coordinates.
    property rect bubble
    property rect viewport
    property bool isSelfMessage: false
    property bool isBlocked: false
    // Asked at each press on an item; a press it refuses goes on to what
    // lies under the menu.
    property var takesPress: function() { return true }
    signal multiSelect()
    signal remove()
    signal report()
    signal block()

    readonly property color grey: Qt.rgba(0.2, 0.2, 0.2, 1)
    readonly property var placement: VoiceUi.contextMenuPlacement(bubble, viewport, width, height,
                                                                  Qt.rect(0, 0, parent ? parent.width : 0,
                                                                          parent ? parent.height : 0))
    readonly property bool below: placement.below
    width: strip.width
    height: strip.height + 6
    x: placement.x
    y: placement.y

    Rectangle {
        id: strip
        y: menu.below ? 6 : 0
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
                        acceptedButtons: Qt.LeftButton
                        onPressed: (mouse) => { mouse.accepted = menu.takesPress() }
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
        objectName: "menuPointer"
        y: menu.below ? 0 : strip.height
        // The pointer stays at the pressed bubble when the strip is kept inside the list.
        x: menu.placement.pointerX - menu.x - width / 2
        // Under the bubble it points up at it.
        transform: Scale { origin.y: 3; yScale: menu.below ? -1 : 1 }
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

import QtQuick

// The dimmed layer a sheet stands on, which takes the presses meant for what
// lies beneath. The sheet on top takes the keyboard, so Escape closes it
// (`escapePressed`); it takes the keyboard back when a menu or a confirmation
// over it closes and leaves the keyboard to the window itself.
Rectangle {
    id: layer
    signal escapePressed()
    color: Qt.rgba(0, 0, 0, 0.3)
    MouseArea { anchors.fill: parent }
    focus: true
    Keys.onEscapePressed: layer.escapePressed()
    Component.onCompleted: forceActiveFocus()
    Connections {
        target: layer.Window.window
        function onActiveFocusItemChanged() {
            const w = layer.Window.window
            if (layer.visible && w && w.activeFocusItem === w.contentItem) layer.forceActiveFocus()
        }
    }
}

import QtQuick
import QtQuick.Controls

// The dimmed layer a sheet stands on, which takes the presses meant for what
// lies beneath. The sheet on top keeps the keyboard, so Escape closes it
// (`escapePressed`). Whatever else takes the keyboard, bar a menu or a
// confirmation over the sheet or another sheet, gives it back to the layer:
// the window itself after such a popup closed, the scope around the sheet
// when the button holding it turns disabled (the AT console's "发送" while its
// command runs), the screen beneath when the Tab key walks past the sheet's
// last control.
Rectangle {
    id: layer
    signal escapePressed()
    readonly property bool isSheetLayer: true
    color: Qt.rgba(0, 0, 0, 0.3)
    MouseArea { anchors.fill: parent }
    focus: true
    Keys.onEscapePressed: layer.escapePressed()
    Component.onCompleted: forceActiveFocus()
    onVisibleChanged: keepKeyboard()

    function keepKeyboard() {
        const w = layer.Window.window
        if (!layer.visible || !w) return
        // No item has it while the window is not the active one: the
        // window gives it back to where it was.
        if (!w.activeFocusItem && !w.active) return
        for (let item = w.activeFocusItem; item; item = item.parent) {
            if (item === layer || item === layer.Overlay.overlay || item.isSheetLayer === true) return
        }
        layer.forceActiveFocus()
    }
    Connections {
        target: layer.Window.window
        function onActiveFocusItemChanged() { layer.keepKeyboard() }
    }
}

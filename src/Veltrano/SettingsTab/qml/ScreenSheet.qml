import QtQuick
import QtQuick.Controls
import Veltrano.Screens
import Veltrano.Style

// A screen of another feature over the window: created from its slot while
// shown, or, while nobody has put it there, a placeholder with its title.
// The screen ends the showing with one of its own signals (done, closed,
// exitRequested, backRequested). A pushed screen comes back with "返回",
// a sheet closes with "完成".
Popup {
    id: sheet
    property string title
    property bool pushed: false
    property url source
    property var screenProperties: ({})
    readonly property bool hasScreen: source.toString() !== ""

    parent: Overlay.overlay
    width: parent ? parent.width : 390
    height: parent ? parent.height : 844
    modal: true
    // Takes the keyboard when it opens, so Escape closes it.
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: Colors.systemGroupedBackground }

    contentItem: Item {
        Loader {
            id: loader
            objectName: "slotScreen"
            anchors.fill: parent
            Component.onCompleted: if (sheet.hasScreen) setSource(sheet.source, sheet.screenProperties)
        }
        Connections {
            target: loader.item
            ignoreUnknownSignals: true
            function onDone() { sheet.close() }
            function onClosed() { sheet.close() }
            function onExitRequested() { sheet.close() }
            function onBackRequested() { sheet.close() }
        }
        Item {
            anchors.fill: parent
            visible: !sheet.hasScreen
            Rectangle {
                id: bar
                width: parent.width
                height: 52
                color: Colors.systemBackground
                Text {
                    anchors.centerIn: parent
                    text: sheet.title
                    textFormat: Text.PlainText
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "placeholderClose"
                    anchors {
                        left: sheet.pushed ? parent.left : undefined
                        right: sheet.pushed ? undefined : parent.right
                        leftMargin: 16; rightMargin: 16
                        verticalCenter: parent.verticalCenter
                    }
                    text: sheet.pushed ? "‹ 返回" : "完成"
                    textFormat: Text.PlainText
                    font.pixelSize: 17
                    color: Colors.blue
                    MouseArea { anchors.fill: parent; anchors.margins: -8; onClicked: sheet.close() }
                }
            }
            Placeholder {
                anchors { top: bar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
                title: sheet.title
            }
        }
    }
}

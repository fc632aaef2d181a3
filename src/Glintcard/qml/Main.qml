import QtQuick

// The card: one presentation of the shown activity, in a frameless window
// that stays on top, takes no focus and is placed by the program (top right
// of the screen). A click shows the next presentation; the cross that
// appears under the pointer dismisses the activity.
Window {
    id: window
    readonly property int margin: 12

    visible: !rendering && activity.cardVisible
    flags: rendering ? Qt.Window
                     : (Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus)
    title: "Veltrano 实时活动"
    color: "#3a3a3c"
    width: (loader.item ? loader.item.width : 360) + 2 * margin
    height: (loader.item ? loader.item.height : 80) + 2 * margin

    Loader {
        id: loader
        x: window.margin
        y: window.margin
        active: activity.hasContent
        source: activity.presentationSource
    }

    MouseArea {
        anchors.fill: parent
        enabled: !rendering
        onClicked: activity.showNext()
    }

    HoverHandler { id: hover; enabled: !rendering }

    Rectangle {
        objectName: "dismissButton"
        visible: hover.hovered
        anchors { top: parent.top; right: parent.right; margins: 2 }
        width: 20; height: 20; radius: 10
        color: "#636366"
        Text {
            anchors.centerIn: parent
            text: "×"
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: "white"
        }
        MouseArea {
            anchors.fill: parent
            onClicked: activity.dismiss()
        }
    }
}

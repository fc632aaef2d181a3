import QtQuick

// The widget's window: one presentation of the activity, chosen by the
// program; a click shows the next one. Closing it dismisses the activity.
Window {
    id: window
    readonly property int margin: 12

    visible: false
    flags: rendering ? Qt.Window : (Qt.Window | Qt.WindowStaysOnTopHint)
    title: "Veltrano"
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

    onClosing: activity.dismiss()
}

import QtQuick

// A text that changes with a transition: with "push" or "numeric" the new
// text comes in from the bottom edge and pushes the old one out at the top.
// The animation runs only while a change is under way; "none" swaps at once.
// `step` is {text, transition}; a change animates when the new or the old
// step asks for a transition (a pushed line also leaves with the push).
Item {
    id: root
    property var step: ({ text: "", transition: "none" })
    property color color: "white"
    property font font
    property int horizontalAlignment: Text.AlignLeft
    property real minimumPixelSize: font.pixelSize
    property int fontSizeMode: Text.FixedSize
    property int duration: 220

    property string shownText: ""
    property string shownTransition: "none"

    clip: roll.running
    implicitWidth: current.implicitWidth
    implicitHeight: current.implicitHeight

    function follow() {
        const next = root.step ? String(root.step.text) : ""
        const transition = root.step ? String(root.step.transition) : "none"
        if (next === root.shownText) {
            root.shownTransition = transition
            return
        }
        const animate = root.shownText !== "" && (transition !== "none" || root.shownTransition !== "none")
        previous.text = root.shownText
        root.shownText = next
        root.shownTransition = transition
        if (animate) roll.restart()
    }

    onStepChanged: follow()
    Component.onCompleted: follow()

    Text {
        id: previous
        visible: roll.running
        width: root.width
        textFormat: Text.PlainText
        font: root.font
        color: root.color
        horizontalAlignment: root.horizontalAlignment
        maximumLineCount: 1
        fontSizeMode: root.fontSizeMode
        minimumPixelSize: root.minimumPixelSize
        elide: Text.ElideRight
    }

    Text {
        id: current
        width: root.width
        text: root.shownText
        textFormat: Text.PlainText
        font: root.font
        color: root.color
        horizontalAlignment: root.horizontalAlignment
        maximumLineCount: 1
        fontSizeMode: root.fontSizeMode
        minimumPixelSize: root.minimumPixelSize
        elide: Text.ElideRight
    }

    ParallelAnimation {
        id: roll
        NumberAnimation { target: current; property: "y"; from: root.height; to: 0; duration: root.duration; easing.type: Easing.OutCubic }
        NumberAnimation { target: previous; property: "y"; from: 0; to: -root.height; duration: root.duration; easing.type: Easing.OutCubic }
        NumberAnimation { target: previous; property: "opacity"; from: 1; to: 0; duration: root.duration }
        onStopped: current.y = 0
    }
}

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
    // The whole text's width, not the cut one's: a layout gives the line room for it.
    implicitWidth: activity.nameWidth(root.shownText, current.font)
    implicitHeight: current.implicitHeight

    function follow() {
        const next = root.step ? String(root.step.text) : ""
        const transition = root.step ? String(root.step.transition) : "none"
        if (next === root.shownText) {
            root.shownTransition = transition
            return
        }
        const animate = root.shownText !== "" && (transition !== "none" || root.shownTransition !== "none")
        previous.text = root.fitted(root.shownText, previous)
        root.shownText = next
        root.shownTransition = transition
        if (animate) roll.restart()
    }

    onStepChanged: follow()
    Component.onCompleted: follow()

    // Each line is cut by the app's rule for names (the marks stay), at the
    // smallest size it may shrink to when it shrinks to fit.
    function fitted(text, line) {
        return activity.fitName(text, line.font, line.width,
                                line.fontSizeMode === Text.FixedSize ? 0 : line.minimumPixelSize)
    }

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
        text: root.fitted(root.shownText, current)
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

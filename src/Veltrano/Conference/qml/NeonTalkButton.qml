import QtQuick
import Veltrano.Conference

// The large round talk button: level ring, turning halo, breathing glow,
// rims, body, waves while talking, and the icon over "PTT" or the talk
// clock. The model decides the look and what a touch does. The halo turns
// and the glow breathes for as long as the button is on screen: the glow is
// a picture painted once (again only for a new colour) that the frame clock
// only fades; a step of the halo rewrites only its line's pixels. The waves
// run while this station talks.
Item {
    id: button
    required property NeonTalkButtonModel model
    readonly property color accent: model.accentColor
    readonly property real buttonSize: 180
    implicitWidth: 260
    implicitHeight: 260

    readonly property bool onScreen: visible && (Window.window ? Window.window.visible : false)
    // The halo's turn (one in 8 s) and the glow's breathing (1.5 s each way)
    // are slow: 10 steps a second (4.5 degrees each) keep the soft gradient
    // moving evenly at half the voice effects' cadence, whose frames they
    // share; each step costs the software renderer the halo's square blended
    // again. The waves step at the full cadence while this station talks.
    ConferenceFrameClock {
        id: clock
        objectName: "neonClock"
        interval: 100
        running: button.onScreen
    }
    ConferenceFrameClock {
        id: waveClock
        running: button.model.wavesRunning && button.onScreen
    }
    readonly property var motion: ConferenceUi.neonMotion(clock.time)

    Item {
        id: stack
        anchors.centerIn: parent
        width: 260
        height: 260
        scale: button.model.pressed ? 0.95 : 1.0
        Behavior on scale { SpringAnimation { spring: 30; damping: 0.8; epsilon: 0.005 } }

        NeonLayer {
            objectName: "neonRing"
            anchors.fill: parent
            part: "ring"
            // The level arrives every 66 ms or so; it is shown as it comes
            // (an animation in between would run the frames at 60 Hz).
            level: button.model.ringLevel
        }
        NeonLayer {
            anchors.fill: parent
            part: "body"
            color: button.accent
        }
        NeonLayer {
            objectName: "neonPulse"
            anchors.fill: parent
            part: "pulse"
            color: button.accent
            opacity: button.motion.glowOpacity / 0.25
        }
        // In a square just larger than its line: a step rewrites the line's
        // pixels and blends only that square again.
        NeonLayer {
            objectName: "neonHalo"
            anchors.centerIn: parent
            width: 232
            height: 232
            part: "halo"
            color: button.accent
            angle: button.motion.haloRotation
        }
        ConferenceWaves {
            objectName: "neonWaves"
            anchors.centerIn: parent
            width: button.buttonSize - 40
            height: width
            active: button.model.wavesRunning
            color: "#FF3B30"
            time: waveClock.time
        }
        Column {
            anchors.centerIn: parent
            spacing: 8
            ConferenceSymbol {
                objectName: "neonIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                name: button.model.iconName
                size: 48
                color: button.accent
            }
            Text {
                objectName: "neonLabel"
                anchors.horizontalCenter: parent.horizontalCenter
                text: button.model.label
                textFormat: Text.PlainText
                color: button.model.talking ? "#FF3B30" : Qt.rgba(1, 1, 1, 0.7)
                font.pixelSize: button.model.talking ? 24 : 20
                font.weight: button.model.talking ? Font.Bold : Font.Black
                font.family: button.model.talking ? "monospace" : Qt.application.font.family
            }
        }
    }

    // A touch anywhere on the button presses once; its end, however it
    // ends, releases.
    MouseArea {
        id: touch
        objectName: "neonTouch"
        anchors.centerIn: parent
        width: 240
        height: 240
        onPressed: button.model.press()
        onReleased: button.model.release()
        onCanceled: button.model.release()
    }
    readonly property bool windowActive: Window.active
    onWindowActiveChanged: if (!windowActive && button.model.pressed) button.model.release()
}

import QtQuick
import Veltrano.Conference

// The large round talk button: level ring, turning halo, breathing glow,
// rims, body, waves while talking, and the icon over "PTT" or the talk
// clock. The model decides the look and what a touch does; the motion runs
// on frame clocks only while this station talks or another is heard (the
// waves only while it talks).
Item {
    id: button
    required property NeonTalkButtonModel model
    readonly property color accent: model.accentColor
    readonly property real buttonSize: 180
    implicitWidth: 260
    implicitHeight: 260

    readonly property bool onScreen: visible && (Window.window ? Window.window.visible : false)
    // The halo's turn and the glow's breathing are slow: 15 steps a second
    // draw them smoothly at half the frames. The waves spread fast: 30.
    ConferenceFrameClock {
        id: clock
        interval: 66
        running: button.model.animating && button.onScreen
    }
    ConferenceFrameClock {
        id: waveClock
        running: button.model.wavesRunning && button.onScreen
    }
    readonly property var motion: ConferenceUi.neonMotion(model.animating ? clock.time : 0)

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
        NeonLayer {
            objectName: "neonHalo"
            anchors.fill: parent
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

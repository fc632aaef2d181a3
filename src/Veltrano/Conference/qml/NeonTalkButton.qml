import QtQuick
import Veltrano.Conference

// The large round talk button: level ring, turning halo, breathing glow,
// rims, body, waves while talking, and the icon over "PTT" or the talk
// clock. The model decides the look and what a touch does; the motion runs
// on one 30-a-second clock, only while this station talks or another is
// heard.
Item {
    id: button
    required property NeonTalkButtonModel model
    readonly property color accent: model.accentColor
    readonly property real buttonSize: 180
    implicitWidth: 260
    implicitHeight: 260

    ConferenceFrameClock {
        id: clock
        running: button.model.animating && button.visible && (button.Window.window ? button.Window.window.visible : false)
    }
    readonly property var motion: ConferenceUi.neonMotion(model.animating ? clock.time : 0)

    Item {
        id: stack
        anchors.centerIn: parent
        width: 240
        height: 240
        scale: button.model.pressed ? 0.95 : 1.0
        Behavior on scale { SpringAnimation { spring: 30; damping: 0.8; epsilon: 0.005 } }

        NeonLayer {
            objectName: "neonRing"
            anchors.fill: parent
            part: "ring"
            level: button.model.ringLevel
            Behavior on level { NumberAnimation { duration: 66; easing.type: Easing.Linear } }
        }
        NeonLayer {
            objectName: "neonHalo"
            anchors.centerIn: parent
            width: button.buttonSize + 40
            height: width
            part: "halo"
            color: button.accent
            rotation: button.motion.haloRotation
        }
        NeonLayer {
            anchors.centerIn: parent
            // The disc of 210 and its 20-point blur.
            width: button.buttonSize + 30 + 40
            height: width
            part: "glow"
            color: button.accent
            opacity: button.motion.glowOpacity
        }
        NeonLayer {
            anchors.centerIn: parent
            width: button.buttonSize + 10 + 32
            height: width
            part: "outerRim"
            color: button.accent
        }
        NeonLayer {
            anchors.centerIn: parent
            width: button.buttonSize + 20
            height: width
            part: "body"
        }
        NeonLayer {
            anchors.centerIn: parent
            width: button.buttonSize - 20 + 20
            height: width
            part: "innerRim"
            color: button.accent
            opacity: button.motion.innerRimOpacity / 0.7
        }
        ConferenceWaves {
            objectName: "neonWaves"
            anchors.centerIn: parent
            width: button.buttonSize - 40
            height: width
            active: button.model.wavesRunning
            color: "#FF3B30"
            time: clock.time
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

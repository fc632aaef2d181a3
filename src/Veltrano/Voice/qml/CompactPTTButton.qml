import QtQuick
import Veltrano.Voice

// The round talk button: ring, disc, effect and microphone. Its decisions
// are the controller's; the look comes from C++ as well.
Item {
    id: root

    property bool talking: false
    property bool connected: false
    property bool hasSpeaker: false
    property bool opusReceive: false
    property real level: 0
    property string effectType: "ripple"
    readonly property alias controller: ctl
    readonly property var look: ctl.look(talking, hasSpeaker, opusReceive)

    implicitWidth: 76
    implicitHeight: 76

    TalkButtonController {
        id: ctl
        talking: root.talking
        connected: root.connected
    }

    Item {
        anchors.fill: parent
        scale: root.look.scale
        Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

        Rectangle {
            anchors.centerIn: parent
            width: 76; height: 76; radius: 38
            color: "transparent"
            border.width: 2
            border.color: root.look.border
            opacity: 0.5
        }
        Rectangle {
            anchors.centerIn: parent
            width: 70; height: 70; radius: 35
            gradient: Gradient {
                GradientStop { position: 0; color: root.look.fillTop }
                GradientStop { position: 1; color: root.look.fillBottom }
            }
            PTTEffect {
                objectName: "talkEffect"
                anchors.fill: parent
                visible: root.look.showsEffect
                running: root.look.showsEffect
                effectType: root.effectType
                amplitude: root.level
                color: root.look.effect
            }
        }
        Text {
            anchors.centerIn: parent
            text: "\ue029"
            textFormat: Text.PlainText
            font.family: "Material Icons"
            font.pixelSize: 24
            color: root.look.icon
        }
    }

    MouseArea {
        anchors.fill: parent
        // Presses outside the ring fall through to what lies behind.
        onPressed: (mouse) => {
            if (!ctl.insideRing(mouse.x, mouse.y, width, height)) { mouse.accepted = false; return }
            ctl.touchDown()
        }
        onPositionChanged: ctl.touchMoved()
        onReleased: ctl.touchUp()
        onCanceled: ctl.touchCancelled()
    }
}

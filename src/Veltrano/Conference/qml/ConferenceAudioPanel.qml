import QtQuick
import Veltrano.Conference

// The room's audio row: mute, speaker volume, microphone volume (each
// volume button with a pop-up slider above it) and the codec badge. The
// model holds the values and passes each change on.
Rectangle {
    id: panel
    required property ConferenceAudioPanelModel model
    implicitWidth: row.implicitWidth + 48
    implicitHeight: row.implicitHeight + 24
    radius: 20
    color: Qt.rgba(0, 0, 0, 0.4)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.1)

    function tint(c, a) { const q = Qt.color(c); return Qt.rgba(q.r, q.g, q.b, a) }

    component VolumeButton: Item {
        id: vb
        property string control
        property string icon
        property color color
        property real value
        property string percent
        readonly property bool open: panel.model.activeControl === control
        width: 44
        height: 44

        Rectangle {
            anchors.fill: parent
            radius: 22
            color: panel.tint(vb.color, 0.2)
        }
        Canvas {
            id: arc
            anchors.centerIn: parent
            width: 40; height: 40
            property real value: vb.value
            onValueChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.strokeStyle = vb.color
                ctx.lineWidth = 2
                ctx.beginPath()
                ctx.arc(20, 20, 19, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * Math.max(0, Math.min(1, value)))
                ctx.stroke()
            }
        }
        ConferenceSymbol {
            anchors.centerIn: parent
            name: vb.icon
            size: 18
            color: vb.color
        }
        MouseArea {
            objectName: "audioButton_" + vb.control
            anchors.fill: parent
            onClicked: panel.model.tapVolumeButton(vb.control)
        }

        // The pop-up slider, 70 above the button's centre.
        Rectangle {
            objectName: "audioPopup_" + vb.control
            visible: opacity > 0
            opacity: vb.open ? 1 : 0
            scale: vb.open ? 1 : 0.6
            Behavior on opacity { NumberAnimation { duration: 180 } }
            Behavior on scale { NumberAnimation { duration: 180 } }
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.round(parent.height / 2 - 70 - height / 2)
            width: popupColumn.implicitWidth + 16
            height: popupColumn.implicitHeight + 16
            radius: 12
            color: "#1A1A2E"
            Rectangle {
                // The pop-up's shadow.
                anchors.fill: parent
                anchors.margins: -4
                z: -1
                radius: 16
                color: Qt.rgba(0, 0, 0, 0.25)
            }
            Column {
                id: popupColumn
                anchors.centerIn: parent
                spacing: 8
                Text {
                    objectName: "audioPercent_" + vb.control
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: vb.percent
                    textFormat: Text.PlainText
                    color: vb.color
                    font.pixelSize: 10
                    font.weight: Font.Medium
                }
                Item {
                    id: track
                    objectName: "audioTrack_" + vb.control
                    width: 24
                    height: 80
                    Rectangle { anchors.fill: parent; radius: 4; color: Qt.rgba(1, 1, 1, 0.1) }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: parent.height * Math.max(0, Math.min(1, vb.value))
                        radius: 4
                        color: vb.color
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: vb.open
                        preventStealing: true
                        onPressed: (mouse) => panel.model.dragSlider(vb.control, mouse.y, track.height)
                        onPositionChanged: (mouse) => panel.model.dragSlider(vb.control, mouse.y, track.height)
                    }
                }
            }
        }
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 20

        Item {
            width: 44
            height: 44
            Rectangle {
                anchors.fill: parent
                radius: 22
                color: panel.tint(panel.model.muteColor, panel.model.muteActive ? 0.2 : 0.1)
            }
            ConferenceSymbol {
                objectName: "audioMuteIcon"
                anchors.centerIn: parent
                name: panel.model.muteIcon
                size: 18
                color: panel.model.muteActive ? panel.model.muteColor : Qt.rgba(1, 1, 1, 0.5)
            }
            MouseArea {
                objectName: "audioMute"
                anchors.fill: parent
                onClicked: panel.model.toggleMute()
            }
        }
        VolumeButton {
            control: "speaker"
            icon: "speaker.wave.3.fill"
            color: "#00D4FF"
            value: panel.model.speakerVolume
            percent: panel.model.speakerPercent
            z: open ? 1 : 0
        }
        VolumeButton {
            control: "mic"
            icon: "mic.fill"
            color: "#30D158"
            value: panel.model.micVolume
            percent: panel.model.micPercent
            z: open ? 1 : 0
        }
        Rectangle {
            width: 52
            height: 44
            radius: 10
            color: Qt.rgba(0, 0.831, 1, 0.2)
            Text {
                objectName: "audioCodec"
                anchors.centerIn: parent
                text: panel.model.codecText
                textFormat: Text.PlainText
                color: "#00D4FF"
                font.pixelSize: 11
                font.bold: true
                font.family: "monospace"
            }
        }
    }
}

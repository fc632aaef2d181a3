import QtQuick
import Veltrano.Dmr

// The room's talk block: the status line over the round hold-to-talk key.
// The model decides the look and what a touch does.
Column {
    id: block
    required property DmrRoomModel room
    readonly property var key: room.talkKey
    readonly property string mono: DmrUi.monoFamily
    spacing: 12

    // Status line: TX / RX dot and text, the link hint, or a blank line.
    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.max(statusRow.implicitWidth, hint.implicitWidth)
        height: Math.max(20, block.key.statusKind === "hint" ? hint.implicitHeight : statusRow.implicitHeight)
        Row {
            id: statusRow
            anchors.centerIn: parent
            spacing: 6
            visible: block.key.statusKind === "tx" || block.key.statusKind === "rx"
            Rectangle { width: 8; height: 8; radius: 4; color: block.key.statusColor; anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: block.key.statusText
                textFormat: Text.PlainText
                color: block.key.statusColor
                font { family: block.mono; pixelSize: 16; weight: Font.Black }
            }
        }
        Text {
            id: hint
            objectName: "dmrConnectionHint"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, block.parent ? block.parent.width - 32 : 320)
            visible: block.key.statusKind === "hint"
            text: block.key.statusText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: DmrUi.dimText
            font.pixelSize: 12
        }
    }

    Item {
        id: keyItem
        objectName: "dmrTalkKey"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 154
        height: 154
        readonly property bool down: block.key.look === "transmitting"

        Rectangle {
            id: outerRing
            anchors.centerIn: parent
            width: 140; height: 140; radius: 70
            color: "transparent"
            border.width: 2
            border.color: block.key.outerRing
            // Pulses only while the key is down; otherwise it rests at 1.
            SequentialAnimation on scale {
                running: keyItem.down && keyItem.visible
                loops: Animation.Infinite
                NumberAnimation { from: 1.0; to: 1.1; duration: 800; easing.type: Easing.InOutQuad }
                NumberAnimation { from: 1.1; to: 1.0; duration: 800; easing.type: Easing.InOutQuad }
                onStopped: outerRing.scale = 1.0
            }
        }
        Rectangle {
            anchors.centerIn: parent
            width: 120; height: 120; radius: 60
            color: "transparent"
            border.width: 3
            border.color: block.key.innerRing
        }
        // The core's radial gradient, painted again only when the look changes.
        Canvas {
            id: core
            anchors.centerIn: parent
            width: 104; height: 104
            readonly property color center: block.key.coreCenter
            readonly property color edge: block.key.coreEdge
            onCenterChanged: requestPaint()
            onEdgeChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const g = ctx.createRadialGradient(52, 52, 0, 52, 52, 50)
                g.addColorStop(0, center)
                g.addColorStop(1, edge)
                ctx.fillStyle = g
                ctx.beginPath()
                ctx.arc(52, 52, 52, 0, 2 * Math.PI)
                ctx.fill()
            }
        }
        Column {
            anchors.centerIn: parent
            spacing: 4
            DmrSymbol {
                anchors.horizontalCenter: parent.horizontalCenter
                name: block.key.icon
                size: 32
                color: "white"
            }
            Text {
                objectName: "dmrTalkKeyLabel"
                anchors.horizontalCenter: parent.horizontalCenter
                text: block.key.label
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.8)
                font { family: block.mono; pixelSize: 10; weight: Font.DemiBold }
            }
        }
        // Only the round key takes touches. A touch that ends any way (lift,
        // a grab taken away, the window losing focus) releases.
        MouseArea {
            id: touch
            anchors.centerIn: parent
            width: 140; height: 140
            enabled: block.key.enabled || keyItem.down || pressed
            onPressed: (mouse) => {
                const dx = mouse.x - 70, dy = mouse.y - 70
                if (dx * dx + dy * dy > 70 * 70) {
                    mouse.accepted = false
                    return
                }
                block.room.pressKey()
            }
            onReleased: block.room.releaseKey()
            onCanceled: block.room.releaseKey()
        }
        readonly property bool windowActive: Window.active
        onWindowActiveChanged: if (!windowActive && touch.pressed) block.room.releaseKey()
    }
}

import QtQuick
import QtQuick.Controls
import Veltrano.MultiSpeaker
import Veltrano.Screens

// The tiles in columns of at least 96 with 16 between them (the rest of
// the width shared out), 20 between rows; or the empty room's note. Rows
// coming, going or moving animate; level updates change tiles in place.
Item {
    id: area
    required property MultiSpeakerRoomModel room

    readonly property real innerWidth: Math.max(0, width - 40)
    readonly property int columns: room.gridColumns(width)

    GridView {
        id: grid
        objectName: "speakerGrid"
        visible: !area.room.isEmpty
        // The gap is split around each tile, so the outer edges line up
        // with the side padding.
        x: 20 - 8
        y: 8
        width: area.innerWidth + 16
        height: Math.max(0, area.height - 16)
        cellWidth: width / area.columns
        cellHeight: 124 + 20
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: area.room.speakers
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        delegate: Item {
            width: grid.cellWidth
            height: grid.cellHeight
            required property string speakerId
            required property string callsign
            required property string prefix
            required property real arcEnd
            required property bool muted
            required property bool talking
            required property color stateColor
            required property color haloColor
            required property string badgeSymbol
            required property real callsignOpacity
            required property string menuText
            required property string menuSymbol
            SpeakerTile {
                anchors.horizontalCenter: parent.horizontalCenter
                room: area.room
                speakerId: parent.speakerId
                callsign: parent.callsign
                prefix: parent.prefix
                arcEnd: parent.arcEnd
                muted: parent.muted
                talking: parent.talking
                stateColor: parent.stateColor
                haloColor: parent.haloColor
                badgeSymbol: parent.badgeSymbol
                callsignOpacity: parent.callsignOpacity
                menuText: parent.menuText
                menuSymbol: parent.menuSymbol
            }
        }

        add: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 400; easing.type: Easing.OutCubic }
            NumberAnimation { property: "scale"; from: 0.85; to: 1; duration: 400; easing.type: Easing.OutBack; easing.overshoot: 0.6 }
        }
        remove: Transition {
            NumberAnimation { property: "opacity"; to: 0; duration: 400; easing.type: Easing.OutCubic }
            NumberAnimation { property: "scale"; to: 0.85; duration: 400; easing.type: Easing.OutCubic }
        }
        displaced: Transition {
            NumberAnimation { properties: "x,y"; duration: 400; easing.type: Easing.OutBack; easing.overshoot: 0.6 }
        }
        move: Transition {
            NumberAnimation { properties: "x,y"; duration: 400; easing.type: Easing.OutBack; easing.overshoot: 0.6 }
        }
    }

    Column {
        objectName: "emptyState"
        visible: area.room.isEmpty
        anchors.centerIn: parent
        spacing: 12
        Symbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "person.3.sequence"
            size: 56
            color: Qt.rgba(0, 0.831, 1, 0.6)
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "等待其他人加入..."
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.7)
            font { pixelSize: 16; weight: Font.Medium }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "此房间支持多人同时讲话"
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.4)
            font.pixelSize: 11
        }
    }
}

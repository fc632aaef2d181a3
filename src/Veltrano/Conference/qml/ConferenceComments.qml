import QtQuick
import Veltrano.Conference

// The floating comments: one row per track, the newest on top. Each row
// crosses the block once from where the model says it starts; a row that
// stays while newer ones arrive keeps its trip and only moves down a track.
Item {
    id: block
    required property CommentTrackModel comments
    implicitHeight: comments.blockHeight
    clip: true

    Repeater {
        model: block.comments
        delegate: Item {
            id: row
            required property string messageId
            required property string timeText
            required property string sender
            required property string content
            required property int track
            required property int travelMs
            required property int fadeDelayMs
            objectName: "comment_" + messageId
            y: track * 28
            height: 24
            width: bubble.width
            // Hidden for the instant before its trip starts.
            property bool started: false
            visible: started

            Rectangle {
                id: bubble
                width: line.implicitWidth + 24
                height: 24
                radius: 12
                color: Qt.rgba(0, 0, 0, 0.5)
                Row {
                    id: line
                    anchors.centerIn: parent
                    spacing: 6
                    Text {
                        id: time
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.timeText
                        textFormat: Text.PlainText
                        color: Qt.rgba(1, 1, 1, 0.6)
                        font.pixelSize: 12
                        font.family: "monospace"
                    }
                    Text {
                        objectName: "commentText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.sender + "：" + row.content
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        // One line, never wider than the block, nothing
                        // drawn above or below the row.
                        wrapMode: Text.NoWrap
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        clip: true
                        width: Math.min(implicitWidth, block.comments.textMaxWidth(block.width, time.implicitWidth))
                    }
                }
            }

            // The trip starts a moment after the row is laid out, once its
            // width is known; it ends past the left edge, faded out.
            Timer {
                interval: 50
                running: true
                onTriggered: {
                    row.x = block.comments.startX(block.width, row.track)
                    row.started = true
                    trip.to = -50 - bubble.width
                    trip.duration = row.travelMs
                    fade.duration = row.fadeDelayMs
                    trip.start()
                    fading.start()
                }
            }
            NumberAnimation { id: trip; target: row; property: "x"; easing.type: Easing.Linear }
            SequentialAnimation {
                id: fading
                PauseAnimation { id: fade }
                NumberAnimation { target: row; property: "opacity"; to: 0; duration: 500; easing.type: Easing.OutQuad }
            }
        }
    }
}

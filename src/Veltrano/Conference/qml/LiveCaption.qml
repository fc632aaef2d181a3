import QtQuick

// The caption of the voice heard, on one line; its end, where the newest
// words are, stays in view.
Rectangle {
    id: caption
    property string text: ""
    implicitHeight: line.implicitHeight + 16
    radius: 8
    color: Qt.rgba(0, 0, 0, 0.5)
    clip: true

    Flickable {
        id: strip
        anchors.fill: parent
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        contentWidth: line.implicitWidth + 32
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        readonly property real endX: Math.max(0, contentWidth - width)
        contentX: endX
        Behavior on contentX { id: follow; enabled: false; NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
        Text {
            id: line
            objectName: "captionText"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: caption.text
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.9)
            font.pixelSize: 14
            maximumLineCount: 1
            wrapMode: Text.NoWrap
        }
        // The first showing lands at the end at once; later changes glide.
        Component.onCompleted: follow.enabled = true
    }
}

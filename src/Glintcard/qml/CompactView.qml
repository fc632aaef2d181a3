import QtQuick

// The compact island: the leading view and the trailing text on either side
// of the camera cut-out.
Rectangle {
    id: root
    readonly property var leading: activity.views.compactLeading
    readonly property var trailing: activity.views.compactTrailing

    width: 250
    height: 36
    radius: height / 2
    color: "black"

    StatusDisc {
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        disc: root.leading
    }

    TransitionText {
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 64
        horizontalAlignment: Text.AlignRight
        step: root.trailing
        font.pixelSize: 11
        font.weight: root.trailing.weight === "bold" ? Font.Bold
                   : root.trailing.weight === "semibold" ? Font.DemiBold : Font.Medium
        font.family: root.trailing.monospaced ? "monospace" : Qt.application.font.family
        color: root.trailing.color.color
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 11 * root.trailing.minimumScale
    }
}

import QtQuick

// The minimal island: the status symbol, over a disc unless listening.
Rectangle {
    width: 36
    height: 36
    radius: 18
    color: "black"

    StatusDisc {
        anchors.centerIn: parent
        disc: activity.views.minimal
    }
}

import QtQuick

// The status pill: a dot and the status label over a tinted capsule.
Rectangle {
    id: root
    property var badge

    width: row.implicitWidth + 12
    height: row.implicitHeight + 4
    radius: height / 2
    color: badge.fill.color

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 3
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 5
            height: 5
            radius: 2.5
            color: root.badge.color.color
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.badge.label
            textFormat: Text.PlainText
            font.pixelSize: 9
            font.weight: Font.Medium
            color: root.badge.color.color
        }
    }
}

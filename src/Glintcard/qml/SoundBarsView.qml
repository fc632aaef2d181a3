import QtQuick

// The fixed level-bar glyph: four bars, not driven by any level.
Row {
    id: root
    property color color

    spacing: 1.5
    Repeater {
        model: [0.5, 1.0, 0.65, 0.85]
        Rectangle {
            required property real modelData
            anchors.verticalCenter: parent.verticalCenter
            width: 2.5
            height: 12 * modelData
            radius: 1
            color: root.color
        }
    }
}

import QtQuick

// One LED of the LED bar: a lit dot glows in its own colour.
Row {
    id: chip
    required property string label
    required property color tint
    required property bool lit
    required property color labelColor
    spacing: 5
    Item {
        width: 7; height: 7
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            anchors.centerIn: parent
            visible: chip.lit
            width: 13; height: 13; radius: 6.5
            color: chip.tint
            opacity: 0.35
        }
        Rectangle { anchors.fill: parent; radius: 3.5; color: chip.tint }
    }
    Text {
        text: chip.label
        textFormat: Text.PlainText
        font.family: "Noto Sans Mono CJK SC"
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: chip.labelColor
    }
}

import QtQuick

// A number that counts: each character that changes rolls upwards on its
// own (the new digit from below), the others stand still. Only with the
// "numeric" transition; otherwise the text swaps at once.
Row {
    id: root
    property string text
    property string transition: "none"
    property color color: "white"
    property font font

    Repeater {
        model: root.text.length
        TransitionText {
            required property int index
            step: ({ text: root.text.charAt(index), transition: root.transition === "numeric" ? "numeric" : "none" })
            font: root.font
            color: root.color
            horizontalAlignment: Text.AlignHCenter
        }
    }
}

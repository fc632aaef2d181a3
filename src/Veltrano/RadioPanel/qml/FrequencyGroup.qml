import QtQuick
import Veltrano.RadioPanel

// One digit group of the LCD: a tap opens the keypad, a long press then a
// horizontal drag tunes the group.
Item {
    id: group
    required property RadioPanelModel panel
    required property int segment
    required property string digits
    required property color baseColor
    readonly property bool tuned: panel.tuningSegment === segment
    implicitWidth: label.implicitWidth + 4
    implicitHeight: label.implicitHeight
    baselineOffset: label.y + label.baselineOffset

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: group.tuned ? Qt.rgba(group.panel.theme.amber.r, group.panel.theme.amber.g, group.panel.theme.amber.b, 0.18) : "transparent"
        border.width: 1
        border.color: group.tuned ? group.panel.theme.amber : "transparent"
    }
    Text {
        id: label
        x: 2
        text: group.digits
        textFormat: Text.PlainText
        font.family: "Noto Sans Mono CJK SC"
        font.pixelSize: 46
        font.weight: Font.Black
        color: group.tuned ? group.panel.theme.brightText : group.baseColor
    }
    MouseArea {
        id: touch
        objectName: "freqGroup" + group.segment
        anchors.fill: parent
        pressAndHoldInterval: 300
        preventStealing: true
        property real startX: 0
        property bool holding: false
        onPressed: function(mouse) { holding = false; startX = mouse.x }
        onPressAndHold: function(mouse) {
            holding = true
            startX = mouse.x
            group.panel.beginTuning(group.segment)
        }
        onPositionChanged: function(mouse) {
            if (holding) group.panel.dragTuning(group.segment, mouse.x - startX)
        }
        onReleased: if (holding) group.panel.commitAndResetTuning()
        onCanceled: if (holding) group.panel.commitAndResetTuning()
        onClicked: group.panel.tapLcd()
    }
}

import QtQuick
import Veltrano.RadioPanel

// A mode or band button: amber and glowing while active.
Rectangle {
    id: button
    required property RadioPanelTheme theme
    required property string label
    required property bool active
    signal tapped()
    implicitHeight: caption.implicitHeight + 22
    radius: 7
    color: active ? theme.amber : theme.panelBg
    border.width: 1
    border.color: active ? theme.amber : theme.separator
    Rectangle {
        visible: button.active
        anchors.fill: parent
        anchors.margins: -3
        radius: 10
        z: -1
        color: "transparent"
        border.width: 3
        border.color: Qt.rgba(button.theme.amber.r, button.theme.amber.g, button.theme.amber.b, 0.4)
    }
    Text {
        id: caption
        anchors.centerIn: parent
        text: button.label
        textFormat: Text.PlainText
        font.family: "Noto Sans Mono CJK SC"
        font.pixelSize: 12
        font.weight: Font.Black
        color: button.active ? button.theme.lcdBg : button.theme.dimText
    }
    MouseArea { anchors.fill: parent; onClicked: button.tapped() }
}

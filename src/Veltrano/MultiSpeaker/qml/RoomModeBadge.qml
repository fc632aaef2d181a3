import QtQuick
import QtQuick.Layouts
import Veltrano.Screens

// "全双工 SFU • OPUS" on a green-to-cyan capsule.
Rectangle {
    id: badge
    property string title
    property string codec
    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 6
    radius: height / 2
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: "#30D158" }
        GradientStop { position: 1; color: "#00D4FF" }
    }
    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Symbol { name: "person.wave.2.fill"; size: 10; color: "white" }
        Text { text: badge.title; textFormat: Text.PlainText; color: "white"; font { pixelSize: 10; bold: true } }
        Text {
            text: badge.codec
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.7)
            font { pixelSize: 9; weight: Font.Medium; family: "monospace" }
        }
    }
}

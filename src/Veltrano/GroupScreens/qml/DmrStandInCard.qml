import QtQuick
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Groups

// The DMR bridge's cell until its own card arrives: enters the DMR room.
Rectangle {
    id: dmr
    signal enter()
    objectName: "dmrCard"
    radius: 16
    color: Qt.rgba(0.69, 0.32, 0.87, 0.85)
    ColumnLayout {
        anchors.centerIn: parent
        spacing: 10
        Text { Layout.alignment: Qt.AlignHCenter; text: Symbols.glyph("antenna.radiowaves.left.and.right"); font.family: Symbols.fontFamily; font.pixelSize: 32; color: "white"; textFormat: Text.PlainText }
        Text { Layout.alignment: Qt.AlignHCenter; text: "DMR 桥接"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold; color: "white" }
        Text { Layout.alignment: Qt.AlignHCenter; text: "点击进入"; textFormat: Text.PlainText; font.pixelSize: 12; color: Qt.rgba(1, 1, 1, 0.8) }
    }
    MouseArea { anchors.fill: parent; onClicked: dmr.enter() }
}

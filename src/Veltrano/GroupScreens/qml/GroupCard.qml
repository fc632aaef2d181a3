import QtQuick
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Groups

// One group in the grid: the normal card, or the conference card with its
// enter button. A press held 0.5 s joins, a tap opens the detail.
Item {
    id: card
    required property var cell
    signal join()
    signal open()
    signal pressEnded()
    signal enterConference()

    readonly property bool lit: cell.lit === true
    readonly property bool conference: cell.isConference === true
    readonly property color litText: "white"

    scale: mouse.pressed ? 0.95 : 1
    Behavior on scale { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: card.conference
               ? (card.cell.selected ? "#1A1A2E" : (card.cell.onlineCount < 1 ? Qt.rgba(0.82, 0.82, 0.84, 0.5) : "#16213E"))
               : (card.cell.selected ? Colors.blue : (card.cell.onlineCount < 1 ? Qt.rgba(0.82, 0.82, 0.84, 0.5) : Qt.rgba(Colors.green.r, Colors.green.g, Colors.green.b, 0.8)))
        border.width: card.conference && card.cell.selected ? 2 : 0
        border.color: Qt.rgba(Colors.red.r, Colors.red.g, Colors.red.b, 0.5)
    }

    MouseArea {
        id: mouse
        objectName: "groupCard_" + card.cell.id
        anchors.fill: parent
        pressAndHoldInterval: 500
        onPressAndHold: card.join()
        onClicked: card.open()
        onReleased: card.pressEnded()
        onCanceled: card.pressEnded()
    }

    ColumnLayout {
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 8 }
        spacing: card.conference ? 8 : 10

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: Symbols.glyph(card.conference ? "person.3.fill" : card.cell.icon)
            font.family: Symbols.fontFamily; font.pixelSize: card.conference ? 28 : 32
            color: card.lit ? card.litText : Colors.gray
            textFormat: Text.PlainText
        }
        FittedName {
            objectName: "groupCardName"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            name: card.cell.shownName
            font.pixelSize: card.conference ? 15 : 17
            font.weight: Font.DemiBold
            color: card.lit ? card.litText : Colors.primary
        }
        RowLayout {
            visible: card.conference
            Layout.alignment: Qt.AlignHCenter
            spacing: 4
            Rectangle { width: 8; height: 8; radius: 4; color: Colors.red }
            Text { text: "会议模式"; textFormat: Text.PlainText; font.pixelSize: 11; font.weight: Font.Medium; color: card.lit ? Qt.rgba(1, 1, 1, 0.9) : Colors.red }
        }
        Text {
            visible: !card.conference
            Layout.alignment: Qt.AlignHCenter
            text: "ID: " + card.cell.id
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: card.lit ? Qt.rgba(1, 1, 1, 0.8) : Colors.gray
        }
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: countText.implicitWidth + (card.conference ? 0 : 24)
            implicitHeight: countText.implicitHeight + (card.conference ? 0 : 8)
            radius: 12
            color: card.conference ? "transparent" : (card.lit ? Qt.rgba(1, 1, 1, 0.3) : Qt.rgba(0.56, 0.56, 0.58, 0.2))
            Text {
                id: countText
                objectName: "groupCardOnline"
                anchors.centerIn: parent
                text: card.cell.onlineText
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: card.lit ? (card.conference ? Qt.rgba(1, 1, 1, 0.8) : "white") : Colors.gray
            }
        }
        Rectangle {
            visible: card.conference
            objectName: "enterConference_" + card.cell.id
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: enterRow.implicitWidth + 24
            implicitHeight: enterRow.implicitHeight + 12
            radius: 12
            color: card.lit ? "white" : Colors.blue
            RowLayout {
                id: enterRow
                anchors.centerIn: parent
                spacing: 4
                Text { text: "进入会议房间"; textFormat: Text.PlainText; font.pixelSize: 12; font.weight: Font.DemiBold; color: card.lit ? Colors.blue : "white" }
                Text { text: Symbols.glyph("arrow.right"); font.family: Symbols.fontFamily; font.pixelSize: 10; textFormat: Text.PlainText; color: card.lit ? Colors.blue : "white" }
            }
            MouseArea { anchors.fill: parent; onClicked: card.enterConference() }
        }
    }
}

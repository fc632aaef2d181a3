import QtQuick
import QtQuick.Layouts
import Veltrano.Dmr

// The DMR bridge's card among the groups: the link at a glance, connect or
// disconnect, enter; a tap elsewhere opens the settings.
Rectangle {
    id: card
    objectName: "dmrEntryCard"
    required property DmrCardModel model
    readonly property var look: model.look
    implicitWidth: 170
    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: look.background

    // Taps that miss the two buttons open the settings.
    MouseArea {
        objectName: "dmrCardTap"
        anchors.fill: parent
        onClicked: card.model.cardTapped()
    }

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: parent.width - 16
        spacing: 12
        DmrSymbol {
            Layout.alignment: Qt.AlignHCenter
            name: "antenna.radiowaves.left.and.right"
            size: 32
            color: card.look.iconColor
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: parent.width
            text: "KZVDMR"
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font { pixelSize: 17; weight: Font.DemiBold }
            color: card.look.titleColor
        }
        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 4
            Rectangle { width: 8; height: 8; radius: 4; color: card.look.statusDot; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "dmrCardStatus"
                text: card.look.statusText
                textFormat: Text.PlainText
                font { pixelSize: 11; weight: Font.Medium }
                color: card.look.statusColor
            }
        }
        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            Rectangle {
                objectName: "dmrCardConnect"
                width: connectRow.implicitWidth + 20
                height: connectRow.implicitHeight + 10
                radius: 10
                color: card.look.connectBackground
                opacity: card.look.connectOpacity
                Row {
                    id: connectRow
                    anchors.centerIn: parent
                    spacing: 3
                    DmrSymbol { name: card.look.connectIcon; size: 9; font.bold: true; color: card.look.connectForeground; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: card.look.connectText; textFormat: Text.PlainText; font { pixelSize: 11; weight: Font.DemiBold } color: card.look.connectForeground }
                }
                // Disabled, it still takes the tap, so that it does not open
                // the settings either.
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (card.look.connectEnabled) card.model.connectTapped()
                }
            }
            Rectangle {
                objectName: "dmrCardEnter"
                width: enterRow.implicitWidth + 20
                height: enterRow.implicitHeight + 10
                radius: 10
                color: card.look.enterBackground
                Row {
                    id: enterRow
                    anchors.centerIn: parent
                    spacing: 3
                    Text { text: "进入"; textFormat: Text.PlainText; font { pixelSize: 11; weight: Font.DemiBold } color: card.look.enterForeground }
                    DmrSymbol { name: "arrow.right"; size: 9; font.bold: true; color: card.look.enterForeground; anchors.verticalCenter: parent.verticalCenter }
                }
                MouseArea { anchors.fill: parent; onClicked: card.model.enterTapped() }
            }
        }
    }
}

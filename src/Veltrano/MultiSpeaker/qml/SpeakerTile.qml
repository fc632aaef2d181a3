import QtQuick
import QtQuick.Controls
import Veltrano.MultiSpeaker
import Veltrano.Screens
import Veltrano.Style

// One speaker: the avatar (halo, ring with the level arc, disc with the
// call sign's last characters, status badge) and the call sign below; a
// long press (or a right click) opens the mute menu.
Item {
    id: tile
    required property MultiSpeakerRoomModel room
    required property string speakerId
    required property string callsign
    required property string prefix
    required property real arcEnd
    required property bool muted
    required property bool talking
    required property color stateColor
    required property color haloColor
    required property string badgeSymbol
    required property real callsignOpacity
    required property string menuText
    required property string menuSymbol
    // The halo's breath, kept by the tile while its row stays.
    property alias haloOpacity: halo.breath
    objectName: "speakerTile_" + speakerId
    implicitWidth: 96
    implicitHeight: 124

    Column {
        width: 96
        spacing: 10

        Item {
            id: avatar
            width: 96
            height: 96
            property color shownColor: tile.stateColor
            Behavior on shownColor { ColorAnimation { duration: 250; easing.type: Easing.InOutQuad } }

            // Breathes while talking, fades when it stops; hidden at 0.
            SpeakerHalo {
                id: halo
                objectName: "halo"
                anchors.fill: parent
                talking: tile.talking
                color: tile.haloColor
            }
            SpeakerRing {
                objectName: "ring"
                anchors.centerIn: parent
                // The ring is 76 across; the item leaves room for its glow.
                width: 88
                height: 88
                color: avatar.shownColor
                // Eases to each new end itself (60 ms, ease-out).
                arcEnd: tile.arcEnd
            }
            Rectangle {
                anchors.centerIn: parent
                width: 64
                height: 64
                radius: 32
                gradient: Gradient {
                    GradientStop { position: 0; color: "#21223A" }
                    GradientStop { position: 1; color: "#0E0F1C" }
                }
                border.color: Qt.rgba(1, 1, 1, 0.06)
                border.width: 0.5
                // The call sign's last characters, inside the disc: with a
                // mark they shrink and are cut to it, the mark kept.
                FittedName {
                    objectName: "prefix"
                    anchors.centerIn: parent
                    width: 54
                    horizontalAlignment: Text.AlignHCenter
                    name: tile.prefix
                    color: "white"
                    font { pixelSize: 15; bold: true; family: "monospace"; letterSpacing: 0.5 }
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 7
                }
            }
            Rectangle {
                objectName: "badge"
                visible: tile.badgeSymbol !== ""
                x: parent.width / 2 + 22 - width / 2
                y: parent.height / 2 + 22 - height / 2
                width: 20
                height: 20
                radius: 10
                color: tile.stateColor
                border.color: "#0A0A1E"
                border.width: 1.5
                Symbol {
                    anchors.centerIn: parent
                    name: tile.badgeSymbol
                    size: 11
                    color: "white"
                }
            }
        }

        FittedName {
            objectName: "callsign"
            width: 96
            name: tile.callsign
            horizontalAlignment: Text.AlignHCenter
            color: "white"
            opacity: tile.callsignOpacity
            font { pixelSize: 11; weight: Font.DemiBold; family: "monospace" }
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressAndHold: menu.popup()
        onClicked: (mouse) => { if (mouse.button === Qt.RightButton) menu.popup() }
    }

    Menu {
        id: menu
        objectName: "muteMenu"
        MenuItem {
            id: muteItem
            objectName: "muteMenuItem"
            text: tile.menuText
            onTriggered: tile.room.toggleMute(tile.speakerId)
            // The item's symbol before its text, in the text's colour.
            contentItem: Row {
                spacing: 8
                Symbol {
                    objectName: "muteMenuSymbol"
                    anchors.verticalCenter: parent.verticalCenter
                    name: tile.menuSymbol
                    size: 16
                    color: muteItem.palette.windowText
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: muteItem.text
                    textFormat: Text.PlainText
                    font: muteItem.font
                    color: muteItem.palette.windowText
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import Veltrano.Dmr

// The card with the settings screen it opens over the whole window (its
// navigation stack). `enterRoom` asks the shell to show the DMR room: from
// the card's "进入" (the shell joins) or after the settings screen joined.
Item {
    id: entry
    required property DmrCardModel card
    required property DmrSettingsModel settings
    signal enterRoom()
    implicitWidth: cardView.implicitWidth
    implicitHeight: cardView.implicitHeight

    DmrEntryCard {
        id: cardView
        anchors.fill: parent
        model: entry.card
    }

    Connections {
        target: entry.card
        function onEnterRequested() { entry.enterRoom() }
    }
    Connections {
        target: entry.settings
        function onCloseRequested() { page.close() }
        function onRoomEntered() { entry.enterRoom() }
    }

    Popup {
        id: page
        objectName: "dmrSettingsPage"
        parent: Overlay.overlay
        x: 0
        y: 0
        width: parent ? parent.width : 390
        height: parent ? parent.height : 844
        padding: 0
        modal: true
        closePolicy: Popup.CloseOnEscape
        visible: entry.card.navigateToConfig
        onClosed: entry.card.settingsClosed()
        Loader {
            anchors.fill: parent
            active: page.visible
            sourceComponent: DmrSettingsScreen {
                settings: entry.settings
                onBack: page.close()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Info
import Veltrano.Screens
import Veltrano.Servers
import Veltrano.Style

// Header, tab bar and tab content; the four full-screen screens over them.
Item {
    id: main
    required property QtObject vm
    required property ServersModel servers
    required property RootController rootState
    required property AppSettings settings
    required property TalkTabScreens talkTab

    // A screen of another feature, created with its models while shown;
    // once only when both the creation and a change of `shown` place it.
    function place(loader, shown, source, properties) {
        if (shown) {
            if (loader.item && loader.source == source)
                return
            loader.setSource(source, properties)
        } else {
            loader.source = ""
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0
        opacity: rootState.columnOpacity
        enabled: opacity > 0

        HeaderBar { Layout.fillWidth: true; vm: main.vm; servers: main.servers; rootState: main.rootState }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 58
            color: "white"
            RowLayout {
                anchors.fill: parent
                spacing: 0
                Repeater {
                    model: [["headphones", "通话"], ["person.3.fill", "群组"], ["location.fill", "位置"], ["gearshape.fill", "设置"]]
                    delegate: Item {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        readonly property bool selected: rootState.selectedTab === index
                        readonly property color tint: selected ? Colors.blue : Colors.gray
                        objectName: "tab" + index
                        Column {
                            anchors.centerIn: parent
                            spacing: 4
                            Symbol { name: modelData[0]; size: 20; color: tint; anchors.horizontalCenter: parent.horizontalCenter }
                            Text { text: modelData[1]; textFormat: Text.PlainText; font.pixelSize: 12; color: tint; anchors.horizontalCenter: parent.horizontalCenter }
                        }
                        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 2; color: selected ? Colors.blue : "transparent" }
                        MouseArea { anchors.fill: parent; onClicked: rootState.selectedTab = index }
                    }
                }
            }
        }

        // While texts or call records cannot be saved, on every tab: what,
        // why, and that it goes once they are saved.
        KeyringNotice {
            objectName: "storageNotice"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: visible ? 8 : 0
            text: main.vm.storageNotice
            onDismissed: main.vm.dismissStorageNotice()
        }

        Item {
            id: tabContent
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The talk tab: the screens the app put there. The radio-style
            // screen is a new one each time the tab shows it (so each showing
            // runs its own group refresh).
            readonly property bool talkTabShown: rootState.selectedTab === 0 && rootState.talkTabShowsVoiceTab
            readonly property bool showsRadio: talkTabShown && main.talkTab.showsRadio(settings.voiceUIStyle)
            readonly property bool showsClassic: talkTabShown && !showsRadio && main.talkTab.hasClassic
            Loader {
                id: radioLoader
                objectName: "radioVoiceLoader"
                anchors.fill: parent
                readonly property bool shown: parent.showsRadio
                onShownChanged: main.place(radioLoader, shown, main.talkTab.radioSource, main.talkTab.radioProperties)
                Component.onCompleted: main.place(radioLoader, shown, main.talkTab.radioSource, main.talkTab.radioProperties)
            }
            Loader {
                id: voiceScreenLoader
                anchors.fill: parent
                readonly property bool shown: parent.showsClassic
                onShownChanged: main.place(voiceScreenLoader, shown, main.talkTab.classicSource, main.talkTab.classicProperties)
                Component.onCompleted: main.place(voiceScreenLoader, shown, main.talkTab.classicSource, main.talkTab.classicProperties)
            }
            // The groups tab: the screen the app put there.
            readonly property bool showsGroups: rootState.selectedTab === 1 && main.talkTab.hasGroups
            Loader {
                id: groupsLoader
                objectName: "groupsTabLoader"
                anchors.fill: parent
                readonly property bool shown: parent.showsGroups
                onShownChanged: main.place(groupsLoader, shown, main.talkTab.groupsSource, main.talkTab.groupsProperties)
                Component.onCompleted: main.place(groupsLoader, shown, main.talkTab.groupsSource, main.talkTab.groupsProperties)
            }
            Connections {
                target: groupsLoader.item
                ignoreUnknownSignals: true
                // A conference room or the DMR room was entered: the talk tab shows it.
                function onEnterConferenceMode() { rootState.selectedTab = 0 }
            }
            // The map tab: a new one each time the tab is chosen.
            readonly property bool showsMap: rootState.selectedTab === 2 && main.talkTab.hasMap
            Loader {
                id: mapLoader
                anchors.fill: parent
                readonly property bool shown: parent.showsMap
                onShownChanged: main.place(mapLoader, shown, main.talkTab.mapSource, main.talkTab.mapProperties)
                Component.onCompleted: main.place(mapLoader, shown, main.talkTab.mapSource, main.talkTab.mapProperties)
            }
            // The settings tab: a new one each time the tab is chosen.
            readonly property bool showsSettings: rootState.selectedTab === 3 && main.talkTab.hasSettings
            Loader {
                id: settingsLoader
                objectName: "settingsTabLoader"
                anchors.fill: parent
                readonly property bool shown: parent.showsSettings
                onShownChanged: main.place(settingsLoader, shown, main.talkTab.settingsSource, main.talkTab.settingsProperties)
                Component.onCompleted: main.place(settingsLoader, shown, main.talkTab.settingsSource, main.talkTab.settingsProperties)
            }
            Placeholder {
                anchors.fill: parent
                visible: !parent.showsRadio && !parent.showsClassic && !parent.showsGroups && !parent.showsMap
                         && !parent.showsSettings
                objectName: "tabContent"
                title: {
                    switch (rootState.selectedTab) {
                    case 1: return "群组"
                    case 2: return "位置 · " + rootState.shownStation(vm.callSign, vm.ssid)
                    case 3: return "设置"
                    default: return rootState.talkTabShowsVoiceTab ? "通话" : ""
                    }
                }
            }
            // Without the settings tab's screen, its tab holds the administrators' rows and the rows of the information pages.
            AdminEntries {
                id: adminEntries
                visible: rootState.selectedTab === 3 && !parent.showsSettings && vm.isAdmin === true
                screens: main.talkTab.adminScreens
                anchors { top: parent.top; left: parent.left; right: parent.right; topMargin: visible ? 16 : 0 }
                height: visible ? implicitHeight : 0
            }
            InfoLinks {
                objectName: "infoLinks"
                visible: rootState.selectedTab === 3 && !parent.showsSettings
                anchors { top: adminEntries.bottom; left: parent.left; right: parent.right; topMargin: 16 }
            }
        }
    }

    Rectangle { anchors.fill: parent; color: Colors.systemGroupedBackground; z: -1 }

    // Full-screen screens; each has its own exit back to the groups tab.
    Repeater {
        model: [["conference", "会议"], ["multiSpeaker", "多人房间"], ["kzvdmr", "DMR"], ["yaesu", "电台面板"]]
        delegate: Rectangle {
            id: layer
            anchors.fill: parent
            color: "white"
            readonly property bool current: rootState.fullScreenMode === modelData[0]
            visible: opacity > 0
            // A layer fading out takes no clicks: a tap on a tab right after
            // leaving a room reaches the tab.
            enabled: current
            opacity: current ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
            objectName: "fullScreen_" + modelData[0]
            // Whether the app put a screen of this mode on the seam; the
            // stand-in and its exit are only for a mode without one.
            readonly property bool hasScreen: {
                switch (modelData[0]) {
                case "conference": return main.talkTab.hasConference
                case "multiSpeaker": return main.talkTab.hasMultiSpeakerRoom
                case "kzvdmr": return main.talkTab.hasDmrRoom
                default: return main.talkTab.hasRadioPanel
                }
            }
            // A full-screen screen owns every click in its area: what the
            // screen itself does not take stops here, so nothing under it
            // (the tabs, the stand-in) can be pressed through its empty parts.
            MouseArea {
                objectName: "fullScreenBlocker"
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                hoverEnabled: true
                onWheel: (wheel) => { wheel.accepted = true }
            }
            Placeholder { anchors.fill: parent; title: modelData[1]; visible: !layer.hasScreen }
            Button {
                objectName: "exitFullScreen"
                text: "退出"
                anchors { top: parent.top; right: parent.right; margins: 16 }
                visible: !layer.hasScreen
                enabled: parent.opacity === 1
                onClicked: rootState.exitFullScreen()
            }
            // The radio panel, a new one each time it is shown.
            Loader {
                id: panelLoader
                anchors.fill: parent
                readonly property bool shown: modelData[0] === "yaesu" && rootState.fullScreenMode === "yaesu"
                                              && main.talkTab.hasRadioPanel
                onShownChanged: main.place(panelLoader, shown, main.talkTab.radioPanelSource, main.talkTab.radioPanelProperties)
                Component.onCompleted: main.place(panelLoader, shown, main.talkTab.radioPanelSource, main.talkTab.radioPanelProperties)
                Connections {
                    target: panelLoader.item
                    ignoreUnknownSignals: true
                    function onExitRequested() { rootState.exitFullScreen() }
                }
            }
        }
    }

    // The conference room over its placeholder, where the app has put it on
    // the talk tab's seam; a new one for each visit.
    Loader {
        id: conferenceLoader
        objectName: "conferenceLoader"
        anchors.fill: parent
        readonly property bool shown: rootState.fullScreenMode === "conference" && main.talkTab.hasConference
        onShownChanged: main.place(conferenceLoader, shown, main.talkTab.conferenceSource, main.talkTab.conferenceProperties)
        Component.onCompleted: main.place(conferenceLoader, shown, main.talkTab.conferenceSource, main.talkTab.conferenceProperties)
    }
    Connections {
        target: conferenceLoader.item
        ignoreUnknownSignals: true
        function onExitRequested() { rootState.exitFullScreen() }
    }

    // The DMR room over its placeholder, where the app has put it on the
    // talk tab's seam; built anew for each visit, it fades in.
    Loader {
        id: dmrRoomLoader
        objectName: "dmrRoomLoader"
        anchors.fill: parent
        readonly property bool shown: rootState.fullScreenMode === "kzvdmr" && main.talkTab.hasDmrRoom
        onShownChanged: main.place(dmrRoomLoader, shown, main.talkTab.dmrRoomSource, main.talkTab.dmrRoomProperties)
        Component.onCompleted: main.place(dmrRoomLoader, shown, main.talkTab.dmrRoomSource, main.talkTab.dmrRoomProperties)
        onLoaded: dmrRoomFade.start()
        NumberAnimation { id: dmrRoomFade; target: dmrRoomLoader.item; property: "opacity"; from: 0; to: 1; duration: 200 }
    }
    Connections {
        target: dmrRoomLoader.item
        ignoreUnknownSignals: true
        function onExitRequested() { rootState.exitFullScreen() }
    }

    // The multi-speaker room, the same way.
    Loader {
        id: multiSpeakerLoader
        objectName: "multiSpeakerRoomLoader"
        anchors.fill: parent
        readonly property bool shown: rootState.fullScreenMode === "multiSpeaker" && main.talkTab.hasMultiSpeakerRoom
        onShownChanged: main.place(multiSpeakerLoader, shown, main.talkTab.multiSpeakerRoomSource, main.talkTab.multiSpeakerRoomProperties)
        Component.onCompleted: main.place(multiSpeakerLoader, shown, main.talkTab.multiSpeakerRoomSource, main.talkTab.multiSpeakerRoomProperties)
        onLoaded: multiSpeakerFade.start()
        NumberAnimation { id: multiSpeakerFade; target: multiSpeakerLoader.item; property: "opacity"; from: 0; to: 1; duration: 200 }
    }
    Connections {
        target: multiSpeakerLoader.item
        ignoreUnknownSignals: true
        function onExitRequested() { rootState.exitFullScreen() }
    }

    RoomPicker { id: roomPicker; rootState: main.rootState }
}

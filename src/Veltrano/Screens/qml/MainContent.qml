import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Header, tab bar and tab content; the four full-screen screens over them.
Item {
    id: main

    Binding { target: rootState; property: "currentGroup"; value: vm.currentGroup }
    Binding { target: rootState; property: "voiceUIStyle"; value: settings.voiceUIStyle }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0
        opacity: rootState.columnOpacity
        enabled: opacity > 0

        HeaderBar { Layout.fillWidth: true }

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

        Item {
            id: tabContent
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The talk tab: the radio-style screen, a new one each time the tab
            // shows it (so each showing runs its own group refresh), or the
            // voice tab's other screens where the app has put them on the engine.
            readonly property bool talkTabShown: rootState.selectedTab === 0 && rootState.talkTabShowsVoiceTab
            readonly property bool showsRadio: talkTabShown && typeof radioHost !== "undefined"
                                               && radioHost.showsRadio(settings.voiceUIStyle)
            Loader {
                objectName: "radioVoiceLoader"
                anchors.fill: parent
                active: parent.showsRadio
                source: "qrc:/veltrano/voice/RadioVoiceScreen.qml"
            }
            Loader {
                id: voiceScreenLoader
                anchors.fill: parent
                active: parent.talkTabShown && !parent.showsRadio && typeof voiceActions !== "undefined"
                source: "qrc:/veltrano/voice/VoiceTabView.qml"
            }
            // The groups tab, where the app has put its model on the engine.
            Loader {
                id: groupsLoader
                objectName: "groupsTabLoader"
                anchors.fill: parent
                active: rootState.selectedTab === 1 && typeof groupsTab !== "undefined"
                onActiveChanged: if (active) setSource("qrc:/veltrano/groups/GroupsTabView.qml", { model: groupsTab })
                Component.onCompleted: if (active) setSource("qrc:/veltrano/groups/GroupsTabView.qml", { model: groupsTab })
            }
            Connections {
                target: groupsLoader.item
                ignoreUnknownSignals: true
                function onEnterConferenceMode() { rootState.selectedTab = 0 }
            }
            Placeholder {
                anchors.fill: parent
                visible: !parent.showsRadio && !voiceScreenLoader.active && !groupsLoader.active
                objectName: "tabContent"
                title: {
                    switch (rootState.selectedTab) {
                    case 1: return "群组"
                    case 2: return "位置 · " + rootState.stationKey(vm.callSign, vm.ssid)
                    case 3: return "设置"
                    default: return rootState.talkTabShowsVoiceTab ? "通话" : ""
                    }
                }
            }
        }
    }

    Rectangle { anchors.fill: parent; color: Colors.systemGroupedBackground; z: -1 }

    // Full-screen screens; each has its own exit back to the groups tab.
    Repeater {
        model: [["conference", "会议"], ["multiSpeaker", "多人房间"], ["kzvdmr", "DMR"], ["yaesu", "电台面板"]]
        delegate: Rectangle {
            anchors.fill: parent
            color: "white"
            visible: opacity > 0
            opacity: rootState.fullScreenMode === modelData[0] ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
            objectName: "fullScreen_" + modelData[0]
            Placeholder { anchors.fill: parent; title: modelData[1] }
            Button {
                objectName: "exitFullScreen"
                text: "退出"
                anchors { top: parent.top; right: parent.right; margins: 16 }
                enabled: parent.opacity === 1
                onClicked: rootState.exitFullScreen()
            }
        }
    }

    RoomPicker { id: roomPicker }
}

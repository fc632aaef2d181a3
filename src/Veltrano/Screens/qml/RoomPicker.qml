import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Screens
import Veltrano.Style

// The header's room picker: the groups and the DMR bridge row.
Popup {
    id: picker
    required property QtObject vm
    required property RootController rootState
    required property TalkTabScreens talkTab
    objectName: "roomPicker"
    parent: Overlay.overlay
    width: parent ? parent.width : 390
    height: parent ? parent.height * 0.7 : 500
    y: parent ? parent.height - height : 0
    modal: true
    visible: rootState.showMainRoomPicker
    onClosed: rootState.showMainRoomPicker = false
    readonly property var currentId: rootState.hasCurrentGroup ? vm.currentGroup.id : undefined

    ColumnLayout {
        anchors.fill: parent
        Text { text: "切换房间"; textFormat: Text.PlainText; font.pixelSize: 17; font.bold: true; Layout.alignment: Qt.AlignHCenter }
        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: vm.groups || []
            delegate: ItemDelegate {
                width: ListView.view.width
                objectName: "roomRow_" + modelData.id
                contentItem: RowLayout {
                    Rectangle { width: 8; height: 8; radius: 4; color: rootState.accentColorForType(modelData.type) }
                    Text { text: modelData.name; textFormat: Text.PlainText; Layout.fillWidth: true; elide: Text.ElideRight }
                    Symbol { visible: modelData.id === picker.currentId; name: "checkmark.circle.fill"; size: 18; color: Colors.blue }
                }
                onClicked: rootState.selectGroup(modelData)
            }
            // The DMR bridge: its card (with its settings) where the app has
            // put it on the talk tab's seam, else a plain row.
            footer: Item {
                width: ListView.view.width
                implicitHeight: dmrEntryLoader.active ? dmrEntryLoader.height + 24 : dmrRow.implicitHeight
                ItemDelegate {
                    id: dmrRow
                    width: parent.width
                    visible: !dmrEntryLoader.active
                    objectName: "roomRowDmr"
                    contentItem: RowLayout {
                        Symbol { name: "antenna.radiowaves.left.and.right"; size: 16; color: Colors.named("purple") }
                        Text {
                            text: "DMR 桥接 · TG " + (vm.dmrBridgeConfig ? vm.dmrBridgeConfig.talkgroup : "")
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                        }
                        Symbol { visible: rootState.isKZVDMRMode; name: "checkmark.circle.fill"; size: 18; color: Colors.blue }
                    }
                    onClicked: rootState.selectKZVDMR()
                }
                Loader {
                    id: dmrEntryLoader
                    active: picker.talkTab.hasDmrEntry
                    x: 12
                    y: 12
                    width: (parent.width - 36) / 2
                    Component.onCompleted: if (active) setSource(picker.talkTab.dmrEntrySource, picker.talkTab.dmrEntryProperties)
                }
                Connections {
                    target: dmrEntryLoader.item
                    ignoreUnknownSignals: true
                    function onEnterRoom() { rootState.selectKZVDMR() }
                }
            }
        }
    }
}

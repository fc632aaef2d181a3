import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Screens
import Veltrano.Servers
import Veltrano.Style

// The server picker: public servers (most occupied first) and custom ones.
Popup {
    id: sheet
    required property ServersModel servers
    required property LoginController loginState
    objectName: "serverPicker"
    parent: Overlay.overlay
    width: parent ? parent.width : 390
    height: parent ? parent.height - 40 : 800
    y: parent ? parent.height - height : 0
    modal: true
    // Takes the keyboard when it opens, so Escape closes it.
    focus: true
    padding: 0
    visible: loginState.showServerPicker
    onClosed: loginState.showServerPicker = false
    readonly property color serverNameColor: Qt.rgba(0.04, 0.48, 0.55, 1)
    readonly property color onlineColor: Qt.rgba(0.2, 0.65, 0.33, 1)
    readonly property color totalColor: Qt.rgba(0.96, 0.65, 0.14, 1)
    readonly property color customColor: Qt.rgba(0.55, 0.27, 0.68, 1)

    background: Rectangle { color: Colors.systemGroupedBackground; radius: 12 }

    contentItem: Loader {
        active: sheet.visible
        sourceComponent: ColumnLayout {
            spacing: 0
            ServerPickerModel {
                id: pickerModel
                servers: sheet.servers.platformServers
                customServers: sheet.servers.customServers
                selectedServer: sheet.servers.selectedPlatformServer
                isLoading: sheet.servers.isLoadingPlatformServers
                onRefreshRequested: loginState.pickerRefresh()
                Component.onCompleted: appeared()
            }

            Item {
                Layout.fillWidth: true
                implicitHeight: 52
                Text { anchors.centerIn: parent; text: "选择服务器"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold }
                BusyIndicator { visible: pickerModel.isLoading; running: visible; width: 28; height: 28; anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter } }
                Symbol {
                    objectName: "refreshButton"
                    visible: !pickerModel.isLoading; name: "arrow.clockwise"; size: 22; color: Colors.accent
                    anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                    MouseArea { anchors.fill: parent; onClicked: loginState.pickerRefresh() }
                }
            }

            Flickable {
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentHeight: sections.implicitHeight + 20
                clip: true
                ColumnLayout {
                    id: sections
                    width: parent.width - 32
                    x: 16
                    spacing: 6

                    Text { visible: pickerModel.sortedServers.length > 0; text: "在线服务器"; textFormat: Text.PlainText; color: Colors.secondary; font.pixelSize: 13; Layout.topMargin: 10 }
                    Repeater {
                        model: pickerModel.sortedServers
                        delegate: ServerRow { picker: pickerModel; server: modelData; isCustom: false; Layout.fillWidth: true }
                    }

                    Text { text: "自定义服务器"; textFormat: Text.PlainText; color: Colors.secondary; font.pixelSize: 13; Layout.topMargin: 10 }
                    Repeater {
                        model: pickerModel.customServers
                        // A custom server has its own delete button, for the
                        // mouse and (Tab, then Space or Return) the keyboard;
                        // Delete on the focused row does the same.
                        delegate: ServerRow {
                            picker: pickerModel; server: modelData; isCustom: true; Layout.fillWidth: true
                        }
                    }
                    Rectangle {
                        objectName: "addCustomButton"
                        Layout.fillWidth: true
                        implicitHeight: 48; radius: 10; color: "white"
                        Row {
                            anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                            spacing: 8
                            Symbol { name: "plus.circle.fill"; size: 20; color: Colors.accent }
                            Text { text: "添加自定义服务器"; textFormat: Text.PlainText; color: Colors.accent; font.pixelSize: 16 }
                        }
                        MouseArea { anchors.fill: parent; onClicked: pickerModel.showAddCustomSheet = true }
                    }

                    Column {
                        visible: pickerModel.showLoadingSection
                        Layout.fillWidth: true
                        Layout.topMargin: 20
                        spacing: 12
                        BusyIndicator { running: parent.visible; anchors.horizontalCenter: parent.horizontalCenter }
                        Text { text: "加载服务器列表..."; textFormat: Text.PlainText; color: Colors.secondary; anchors.horizontalCenter: parent.horizontalCenter }
                    }
                }
            }

            AddCustomServerSheet { loginState: sheet.loginState; shown: pickerModel.showAddCustomSheet; onClosed: pickerModel.showAddCustomSheet = false }
        }
    }

    component ServerRow: Rectangle {
        id: rowItem
        property var server
        property var picker
        property bool isCustom
        implicitHeight: rowContent.implicitHeight + 20
        radius: 10
        color: "white"
        objectName: "serverRow_" + server.id
        RowLayout {
            id: rowContent
            anchors { fill: parent; leftMargin: 12; rightMargin: 12; topMargin: 10; bottomMargin: 10 }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                RowLayout {
                    spacing: 6
                    Symbol { visible: rowItem.isCustom; name: "star.fill"; size: 12; color: sheet.customColor }
                    FittedName {
                        Layout.fillWidth: true
                        name: rowItem.picker.shownName(rowItem.server)
                        font.pixelSize: 16; font.weight: Font.Medium
                        color: rowItem.isCustom ? sheet.customColor : sheet.serverNameColor
                        maximumLineCount: 2; wrapMode: Text.Wrap
                    }
                }
                RowLayout {
                    spacing: 6
                    Text { visible: rowItem.isCustom; text: "自定义"; textFormat: Text.PlainText; font.pixelSize: 13; color: sheet.customColor }
                    Symbol { visible: !rowItem.isCustom; name: "antenna.radiowaves.left.and.right"; size: 11; color: rowItem.picker.hasOnline(rowItem.server) ? sheet.onlineColor : Colors.gray }
                    Text { visible: !rowItem.isCustom; text: "在线:" + rowItem.picker.count(rowItem.server.online); textFormat: Text.PlainText; font.pixelSize: 13; color: rowItem.picker.hasOnline(rowItem.server) ? sheet.onlineColor : Colors.gray }
                    Text { visible: !rowItem.isCustom; text: "总数:" + rowItem.picker.count(rowItem.server.total); textFormat: Text.PlainText; font.pixelSize: 13; color: sheet.totalColor }
                    Item { Layout.fillWidth: true }
                    FittedName { name: rowItem.picker.shownAddress(rowItem.server); font.pixelSize: 12; color: Colors.secondary; Layout.maximumWidth: 160 }
                }
            }
            Symbol { visible: rowItem.picker.isSelected(rowItem.server); name: "checkmark.circle.fill"; size: 20; color: Colors.accent }
            Rectangle {
                id: deleteButton
                objectName: "deleteServer_" + rowItem.server.id
                visible: rowItem.isCustom
                Layout.preferredWidth: 56; Layout.preferredHeight: 32
                radius: 8
                color: activeFocus ? Qt.darker(Colors.red, 1.2) : Colors.red
                border.width: activeFocus ? 2 : 0
                border.color: Colors.accent
                activeFocusOnTab: visible
                Accessible.role: Accessible.Button
                Accessible.name: "删除 " + rowItem.picker.shownName(rowItem.server)
                Text { anchors.centerIn: parent; text: "删除"; textFormat: Text.PlainText; color: "white"; font.pixelSize: 14 }
                // Takes the press, so the row under it selects nothing.
                MouseArea { anchors.fill: parent; onClicked: loginState.pickerDelete(rowItem.server) }
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                            || event.key === Qt.Key_Delete) {
                        loginState.pickerDelete(rowItem.server)
                        event.accepted = true
                    }
                }
            }
        }
        // A tap selects; a drag across the row (it once deleted by swiping)
        // selects nothing.
        TapHandler { onTapped: loginState.pickerSelect(rowItem.server) }
        activeFocusOnTab: true
        border.width: activeFocus ? 2 : 0
        border.color: Colors.accent
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                loginState.pickerSelect(rowItem.server)
                event.accepted = true
            } else if (event.key === Qt.Key_Delete && rowItem.isCustom) {
                loginState.pickerDelete(rowItem.server)
                event.accepted = true
            }
        }
    }
}

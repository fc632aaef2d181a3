import QtQuick
import QtQuick.Layouts
import Veltrano.Screens
import Veltrano.Servers
import Veltrano.Style

// Server, own station and the current group with its room picker.
Rectangle {
    id: header
    required property QtObject vm
    required property ServersModel servers
    required property RootController rootState
    color: "white"
    implicitHeight: row.implicitHeight + 16
    readonly property var server: rootState.headerServer(servers.selectedPlatformServer, vm.isConnected, vm.serverHost,
                                                         vm.serverPort, servers.platformServers,
                                                         servers.customServers)

    RowLayout {
        id: row
        anchors { fill: parent; leftMargin: 14; rightMargin: 14; topMargin: 8; bottomMargin: 8 }
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Rectangle {
                width: 32; height: 32; radius: 16
                color: Qt.rgba(Colors.green.r, Colors.green.g, Colors.green.b, 0.1)
                Symbol { anchors.centerIn: parent; name: "globe.asia.australia.fill"; size: 16; color: Colors.serverGreen }
            }
            Column {
                Layout.fillWidth: true
                spacing: 0
                FittedName {
                    width: parent.width
                    objectName: "headerServerName"
                    name: header.server.name
                    font.pixelSize: 12; font.bold: true
                }
                FittedName {
                    width: parent.width
                    objectName: "headerServerHost"
                    name: header.server.host
                    font.pixelSize: 12; font.weight: Font.DemiBold; font.family: "monospace"
                    color: Colors.serverGreen
                }
            }
        }

        FittedName {
            objectName: "headerStation"
            name: rootState.shownStation(vm.callSign, vm.ssid)
            font.pixelSize: 11; font.weight: Font.DemiBold; font.family: "monospace"
            color: Colors.secondary
            // A call sign whose odd characters show as marks may be long:
            // it gives way before the server's name does.
            Layout.preferredWidth: Math.min(implicitWidth, 96)
        }

        Rectangle {
            objectName: "groupButton"
            Layout.maximumWidth: 170
            implicitWidth: groupRow.implicitWidth + 22
            implicitHeight: groupRow.implicitHeight + 10
            radius: 14
            color: Colors.systemGray6
            opacity: rootState.hasCurrentGroup ? 1 : 0.8
            RowLayout {
                id: groupRow
                anchors { fill: parent; leftMargin: 11; rightMargin: 11; topMargin: 5; bottomMargin: 5 }
                spacing: 6
                Rectangle { width: 7; height: 7; radius: 3.5; color: rootState.groupAccentColor }
                FittedName {
                    Layout.fillWidth: true
                    objectName: "headerGroupName"
                    name: rootState.groupButtonTitle
                    font.pixelSize: 14; font.bold: true
                    color: rootState.hasCurrentGroup ? Colors.primary : Colors.secondary
                }
                Symbol { name: "chevron.down"; size: 12; color: Colors.systemGray2 }
            }
            MouseArea { anchors.fill: parent; enabled: rootState.hasCurrentGroup; onClicked: rootState.openRoomPicker() }
        }
    }
}

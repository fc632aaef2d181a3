import QtQuick
import QtQuick.Window
import Veltrano.Screens
import Veltrano.Servers
import Veltrano.Style

Window {
    id: window
    required property QtObject vm
    required property ServersModel servers
    required property RootController rootState
    required property LoginController loginState
    required property AppSettings settings
    required property UpdateAlertController updateAlert
    required property TalkTabScreens talkTab
    width: 390
    height: 844
    visible: true
    title: "Veltrano"
    color: Colors.systemGroupedBackground

    RootView {
        anchors.fill: parent
        vm: window.vm
        servers: window.servers
        rootState: window.rootState
        loginState: window.loginState
        settings: window.settings
        updateAlert: window.updateAlert
        talkTab: window.talkTab
    }
}

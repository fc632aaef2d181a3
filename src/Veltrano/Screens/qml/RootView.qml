import QtQuick
import QtQuick.Controls
import Veltrano.Screens
import Veltrano.Servers

// The login gate, the login-expired alert and the scene phase.
Item {
    id: rootView
    required property QtObject vm
    required property ServersModel servers
    required property RootController rootState
    required property LoginController loginState
    required property AppSettings settings
    required property UpdateAlertController updateAlert
    required property TalkTabScreens talkTab

    Loader {
        id: gate
        anchors.fill: parent
        sourceComponent: vm.isLoggedIn ? mainComponent : loginComponent
    }
    Component { id: mainComponent; MainContent {
            objectName: "mainContent"
            vm: rootView.vm
            servers: rootView.servers
            rootState: rootView.rootState
            settings: rootView.settings
            talkTab: rootView.talkTab
        } }
    Component { id: loginComponent; LoginView {
            objectName: "loginView"; vm: rootView.vm; servers: rootView.servers; loginState: rootView.loginState
        } }

    Connections {
        target: vm
        function onIsLoggedInChanged() { rootState.loginStateChanged(vm.isLoggedIn) }
    }

    Dialog {
        id: expiredAlert
        objectName: "tokenExpiredAlert"
        anchors.centerIn: parent
        modal: true
        visible: vm.showTokenExpiredAlert
        closePolicy: Popup.NoAutoClose
        title: "登录已过期"
        Label { text: "请重新登录"; textFormat: Text.PlainText }
        footer: DialogButtonBox {
            Button {
                objectName: "tokenExpiredConfirm"
                text: "确定"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: rootState.confirmTokenExpired()
            }
        }
    }

    Connections {
        target: Window.window
        function onVisibilityChanged() { rootState.windowVisibilityChanged(Window.window.visibility) }
    }
    Component.onCompleted: if (Window.window) rootState.windowVisibilityChanged(Window.window.visibility)

    // Over everything the gate shows, the login screen included.
    UpdateAlertView { updateAlert: rootView.updateAlert }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Info
import Veltrano.Screens
import Veltrano.Servers
import Veltrano.Style

// The login screen: server, credentials, remember-me, consent, login.
Rectangle {
    id: loginView
    required property QtObject vm
    required property ServersModel servers
    required property LoginController loginState
    color: Colors.systemGray6
    readonly property color tint: Qt.rgba(0.3, 0.5, 0.65, 1)
    readonly property color tick: Qt.rgba(0.3, 0.6, 0.7, 1)

    Component.onCompleted: loginState.appeared()

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight
        clip: true

        ColumnLayout {
            id: content
            width: parent.width
            spacing: 0

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 320
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Qt.rgba(0.4, 0.8, 0.75, 1) }
                    GradientStop { position: 1; color: Qt.rgba(0.2, 0.4, 0.6, 1) }
                }
                Column {
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 60
                    spacing: 16
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 110; height: 110; radius: 24
                        color: Qt.rgba(1, 1, 1, 0.25)
                        Symbol { anchors.centerIn: parent; name: "antenna.radiowaves.left.and.right"; size: 64; color: "white" }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "zu"; textFormat: Text.PlainText
                        font.pixelSize: 32; font.bold: true; color: "white"
                    }
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 8
                        Rectangle { objectName: "serverStatusDot"; width: 8; height: 8; radius: 4; color: loginState.serverStatusColor; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: "KZV21 · Low Latency Voice"; textFormat: Text.PlainText
                            font.pixelSize: 14; font.weight: Font.Medium; font.letterSpacing: 1
                            color: Qt.rgba(1, 1, 1, 0.85)
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.maximumWidth: 520
                Layout.alignment: Qt.AlignHCenter
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.topMargin: 30
                spacing: 20

                // The keyring's unlock window, which the app opened and only
                // the user can close, takes the keyboard while it is up.
                Rectangle {
                    objectName: "keyringWindowNote"
                    visible: vm.keyringWindowNote !== ""
                    Layout.fillWidth: true
                    radius: 12
                    color: Qt.tint("white", Qt.rgba(Colors.orange.r, Colors.orange.g, Colors.orange.b, 0.14))
                    border.width: 1
                    border.color: Qt.rgba(Colors.orange.r, Colors.orange.g, Colors.orange.b, 0.35)
                    implicitHeight: keyringRow.implicitHeight + 24
                    RowLayout {
                        id: keyringRow
                        anchors { fill: parent; margins: 12 }
                        spacing: 10
                        Symbol { name: "lock.fill"; size: 18; color: Colors.orange; Layout.alignment: Qt.AlignTop }
                        Text {
                            objectName: "keyringWindowNoteText"
                            Layout.fillWidth: true
                            text: vm.keyringWindowNote
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            color: Colors.primary
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    radius: 16
                    color: Colors.systemBackground
                    implicitHeight: form.implicitHeight
                    ColumnLayout {
                        id: form
                        width: parent.width
                        spacing: 0
                        ItemDelegate {
                            objectName: "serverRow"
                            Layout.fillWidth: true
                            onClicked: loginState.openServerPicker()
                            background: null
                            topPadding: 14
                            bottomPadding: 14
                            contentItem: RowLayout {
                                spacing: 12
                                Symbol { name: "server.rack"; size: 20; color: loginView.tint; Layout.preferredWidth: 24 }
                                Column {
                                    Layout.fillWidth: true
                                    FittedName {
                                        width: parent.width
                                        objectName: "serverRowTitle"
                                        name: loginState.serverRowTitle
                                        color: loginState.hasSelectedServer ? Colors.primary : Colors.secondary
                                    }
                                    Text {
                                        visible: loginState.hasSelectedServer
                                        text: loginState.serverRowDetail; textFormat: Text.PlainText
                                        font.pixelSize: 12; color: Colors.secondary
                                    }
                                }
                                Symbol { name: "chevron.right"; size: 14; color: Colors.secondary }
                            }
                        }
                        Rectangle { Layout.fillWidth: true; Layout.leftMargin: 48; height: 1; color: Colors.systemGray6 }
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.margins: 12
                            spacing: 12
                            Symbol { name: "person.fill"; size: 20; color: loginView.tint; Layout.preferredWidth: 24 }
                            TextField {
                                objectName: "usernameField"
                                Layout.fillWidth: true
                                placeholderText: "用户名"
                                text: vm.username
                                onTextEdited: vm.username = text
                                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                                background: null
                            }
                        }
                        Rectangle { Layout.fillWidth: true; Layout.leftMargin: 48; height: 1; color: Colors.systemGray6 }
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.margins: 12
                            spacing: 12
                            Symbol { name: "lock.fill"; size: 20; color: loginView.tint; Layout.preferredWidth: 24 }
                            TextField {
                                objectName: "passwordField"
                                Layout.fillWidth: true
                                placeholderText: "密码"
                                text: vm.password
                                onTextEdited: vm.password = text
                                echoMode: loginState.obscurePassword ? TextInput.Password : TextInput.Normal
                                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                                background: null
                            }
                            Symbol {
                                objectName: "eyeButton"
                                name: loginState.passwordEyeSymbol; size: 20; color: Colors.gray
                                MouseArea { anchors.fill: parent; onClicked: loginState.toggleObscurePassword() }
                            }
                        }
                    }
                }

                Item {
                    implicitWidth: rememberRow.implicitWidth
                    implicitHeight: rememberRow.implicitHeight
                    Row {
                        id: rememberRow
                        spacing: 6
                        Symbol { objectName: vm.rememberMe ? "rememberMeTicked" : ""; name: vm.rememberMe ? "checkmark.circle.fill" : "circle"; size: 20; color: vm.rememberMe ? loginView.tick : Colors.gray }
                        Text { text: "记住账号密码"; textFormat: Text.PlainText; color: Colors.gray; font.pixelSize: 15; anchors.verticalCenter: parent.verticalCenter }
                    }
                    MouseArea { objectName: "rememberMe"; anchors.fill: parent; onClicked: loginState.toggleRememberMe(vm.rememberMe) }
                }

                Rectangle {
                    objectName: "loginErrorBox"
                    visible: vm.loginError !== ""
                    Layout.fillWidth: true
                    radius: 12
                    color: Qt.rgba(1, 0.23, 0.19, 0.1)
                    implicitHeight: errorRow.implicitHeight + 24
                    RowLayout {
                        id: errorRow
                        anchors { fill: parent; margins: 12 }
                        Symbol { name: "exclamationmark.circle.fill"; size: 18; color: Colors.red }
                        Text { Layout.fillWidth: true; text: vm.loginError; textFormat: Text.PlainText; color: Colors.red; wrapMode: Text.Wrap; font.pixelSize: 15 }
                        Symbol {
                            name: "xmark.circle.fill"; size: 18; color: Colors.red
                            MouseArea { anchors.fill: parent; onClicked: loginState.closeError() }
                        }
                    }
                }

                Flow {
                    Layout.fillWidth: true
                    spacing: 4
                    Item {
                        implicitWidth: agreeRow.implicitWidth
                        implicitHeight: agreeRow.implicitHeight
                        width: implicitWidth
                        height: implicitHeight
                        Row {
                            id: agreeRow
                            spacing: 6
                            Symbol { objectName: loginState.agreedToTerms ? "agreementTicked" : ""; name: loginState.agreedToTerms ? "checkmark.circle.fill" : "circle"; size: 20; color: loginState.agreedToTerms ? loginView.tick : Colors.gray }
                            Text { text: "我已阅读并同意"; textFormat: Text.PlainText; color: Colors.gray; font.pixelSize: 15; anchors.verticalCenter: parent.verticalCenter }
                        }
                        MouseArea { objectName: "agreementCheckbox"; anchors.fill: parent; onClicked: loginState.toggleAgreement() }
                    }
                    Text { text: "《用户协议》"; textFormat: Text.PlainText; color: Colors.accent; font.pixelSize: 15
                        MouseArea { anchors.fill: parent; onClicked: loginState.showEULA = true } }
                    Text { text: "和"; textFormat: Text.PlainText; color: Colors.gray; font.pixelSize: 15 }
                    Text { text: "《隐私政策》"; textFormat: Text.PlainText; color: Colors.accent; font.pixelSize: 15
                        MouseArea { anchors.fill: parent; onClicked: loginState.showPrivacyPolicy = true } }
                }

                Rectangle {
                    objectName: "loginButton"
                    Layout.fillWidth: true
                    implicitHeight: 54
                    radius: 14
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: loginState.agreedToTerms ? Qt.rgba(0.4, 0.8, 0.75, 1) : Colors.gray }
                        GradientStop { position: 1; color: loginState.agreedToTerms ? Qt.rgba(0.2, 0.4, 0.6, 1) : Qt.rgba(Colors.gray.r, Colors.gray.g, Colors.gray.b, 0.8) }
                    }
                    BusyIndicator { anchors.centerIn: parent; visible: vm.isLoggingIn; running: visible; height: 32; width: 32 }
                    Row {
                        anchors.centerIn: parent
                        spacing: 8
                        visible: !vm.isLoggingIn
                        Symbol { name: "antenna.radiowaves.left.and.right"; size: 20; color: "white" }
                        Text { text: "连接服务器"; textFormat: Text.PlainText; color: "white"; font.pixelSize: 17; font.weight: Font.DemiBold }
                    }
                    MouseArea { anchors.fill: parent; enabled: loginState.loginEnabled; onClicked: loginState.login() }
                }

                Item { implicitHeight: 20 }
            }
        }
    }

    ServerPickerSheet { servers: loginView.servers; loginState: loginView.loginState }

    LegalPageView {
        objectName: "eulaPage"
        page: LegalPage { kind: LegalPage.UserAgreement }
        visible: loginState.showEULA
        onClosed: loginState.showEULA = false
    }
    LegalPageView {
        objectName: "privacyPage"
        page: LegalPage { kind: LegalPage.PrivacyPolicy }
        visible: loginState.showPrivacyPolicy
        onClosed: loginState.showPrivacyPolicy = false
    }
}

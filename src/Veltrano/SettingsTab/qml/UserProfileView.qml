import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.SettingsTab
import Veltrano.Style

// The profile: account and connection rows, the two radio identifiers and
// the password (each opens its form), and "退出登录". Closes with "关闭".
FormSheet {
    id: sheet
    required property SettingsTabModel tab
    required property ProfileModel profile
    objectName: "userProfile"
    title: "用户信息"
    leadingText: "关闭"

    component InfoRow: SettingRow {
        id: infoRow
        property string value
        property bool valueSet: true
        titleColor: Colors.gray
        FittedName {
            name: infoRow.value
            font.pixelSize: 17
            color: infoRow.valueSet ? Colors.primary : Colors.secondary
            width: Math.min(implicitWidth, 220)
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: rows.implicitHeight + 40
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: rows
            x: (parent.width - width) / 2
            y: 20
            width: Math.min(parent.width - 32, 720)
            spacing: 20

            SettingsSection {
                Layout.fillWidth: true
                title: "基本信息"
                InfoRow { title: "呼号"; value: sheet.profile.callSign }
                InfoRow {
                    objectName: "dmrRow"
                    title: "DMR ID"; value: sheet.profile.dmrText; valueSet: sheet.profile.dmrSet
                    chevron: true
                    onClicked: sheet.profile.openSheet = "dmr"
                }
                InfoRow {
                    objectName: "mdcRow"
                    title: "MDC ID"; value: sheet.profile.mdcText; valueSet: sheet.profile.mdcSet
                    chevron: true
                    onClicked: sheet.profile.openSheet = "mdc"
                }
                InfoRow { title: "SSID"; value: sheet.profile.ssidText }
                InfoRow { title: "用户名"; value: sheet.profile.username }
                InfoRow { objectName: "roleRow"; visible: sheet.profile.showsRole; title: "角色"; value: "管理员" }
                InfoRow {
                    objectName: "groupRow"
                    visible: sheet.profile.groupName !== ""
                    title: "当前群组"; value: sheet.profile.groupName
                    separator: false
                }
            }
            SettingsSection {
                Layout.fillWidth: true
                title: "连接信息"
                InfoRow { title: "服务器"; value: sheet.profile.serverUrl }
                InfoRow { objectName: "connectionRow"; title: "连接状态"; value: sheet.profile.connectionText; separator: false }
            }
            SettingsSection {
                Layout.fillWidth: true
                title: "账号安全"
                SettingRow {
                    objectName: "passwordRow"
                    glyph: sheet.tab.glyph("lock.fill")
                    iconColor: Colors.orange
                    title: "修改密码"
                    chevron: true
                    separator: false
                    onClicked: sheet.profile.openSheet = "password"
                }
            }
            Rectangle {
                objectName: "profileLogout"
                Layout.fillWidth: true
                implicitHeight: 50
                radius: 12
                color: Colors.systemBackground
                Text { anchors.centerIn: parent; text: "退出登录"; textFormat: Text.PlainText; font.pixelSize: 17; color: Colors.red }
                MouseArea { anchors.fill: parent; onClicked: sheet.tab.logout() }
            }
        }
    }

    // The forms, each made anew when it opens.
    // A form belongs to its loader, so it outlives the sheet by no more than the page.
    Loader {
        id: idLoader
        active: sheet.profile.openSheet === "dmr" || sheet.profile.openSheet === "mdc"
        sourceComponent: EditIdSheet { form: sheet.tab.newIdForm(sheet.profile.openSheet === "mdc", idLoader) }
        onLoaded: item.open()
        Connections {
            target: idLoader.item
            function onClosed() { sheet.profile.openSheet = "" }
        }
    }
    Loader {
        id: passwordLoader
        active: sheet.profile.openSheet === "password"
        sourceComponent: ChangePasswordSheet { form: sheet.tab.newPasswordForm(passwordLoader) }
        onLoaded: item.open()
        Connections {
            target: passwordLoader.item
            function onClosed() { sheet.profile.openSheet = "" }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Info
import Veltrano.SettingsTab
import Veltrano.Style

// The settings tab: the account card, "PTT 设置", "管理功能" (administrators
// only), "数据管理", "关于" and the footer on one scrolling page. What is
// open over it is the model's, so a logout closes it.
Rectangle {
    id: settingsPage
    required property SettingsTabModel tab
    objectName: "settingsTab"
    color: Colors.systemGroupedBackground

    Component.onCompleted: tab.refreshData()

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 40
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: column
            x: (parent.width - width) / 2
            y: 20
            width: Math.min(flick.width - 32, 720)
            spacing: 20

            // ---- the account card (opens the profile)
            Rectangle {
                objectName: "accountCard"
                Layout.fillWidth: true
                implicitHeight: cardRow.implicitHeight + 32
                radius: 16
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Colors.blue }
                    GradientStop { position: 1; color: Qt.rgba(Colors.blue.r, Colors.blue.g, Colors.blue.b, 0.8) }
                }
                MouseArea { anchors.fill: parent; onClicked: tab.openSheet = "profile" }
                RowLayout {
                    id: cardRow
                    anchors { fill: parent; margins: 16 }
                    spacing: 16
                    Rectangle {
                        implicitWidth: 60; implicitHeight: 60; radius: 30
                        color: Qt.rgba(1, 1, 1, 0.2)
                        SettingsGlyph { anchors.centerIn: parent; glyph: tab.glyph("person.fill"); size: 28; color: "white" }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        FittedName {
                            objectName: "cardUsername"
                            Layout.fillWidth: true
                            name: tab.username
                            font.pixelSize: 17; font.weight: Font.DemiBold
                            color: "white"
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Text {
                                text: tab.callSign
                                textFormat: Text.PlainText
                                font.pixelSize: 15
                                color: Qt.rgba(1, 1, 1, 0.8)
                            }
                            FittedName {
                                objectName: "cardDmr"
                                Layout.fillWidth: true
                                visible: tab.dmrLine !== ""
                                name: tab.dmrLine
                                font.pixelSize: 12
                                color: Qt.rgba(1, 1, 1, 0.6)
                            }
                        }
                    }
                    ColumnLayout {
                        spacing: 8
                        Rectangle {
                            objectName: "connectionChip"
                            Layout.alignment: Qt.AlignRight
                            implicitWidth: chip.implicitWidth + 20
                            implicitHeight: chip.implicitHeight + 10
                            radius: 12
                            color: tab.isConnected ? Qt.rgba(Colors.green.r, Colors.green.g, Colors.green.b, 0.2)
                                                   : Qt.rgba(1, 1, 1, 0.2)
                            RowLayout {
                                id: chip
                                anchors.centerIn: parent
                                spacing: 4
                                Rectangle { implicitWidth: 8; implicitHeight: 8; radius: 4; color: tab.isConnected ? Colors.green : Colors.gray }
                                Text { text: tab.isConnected ? "在线" : "离线"; textFormat: Text.PlainText; font.pixelSize: 12; color: "white" }
                                SettingsGlyph { visible: !tab.isConnected; glyph: tab.glyph("arrow.clockwise"); size: 11; color: "white" }
                            }
                            MouseArea { anchors.fill: parent; enabled: !tab.isConnected; onClicked: tab.reconnect() }
                        }
                        Rectangle {
                            objectName: "logoutButton"
                            Layout.alignment: Qt.AlignRight
                            implicitWidth: logoutText.implicitWidth + 32
                            implicitHeight: logoutText.implicitHeight + 10
                            radius: 12
                            color: Qt.rgba(Colors.red.r, Colors.red.g, Colors.red.b, 0.8)
                            Text { id: logoutText; anchors.centerIn: parent; text: "退出"; textFormat: Text.PlainText; font.pixelSize: 12; color: "white" }
                            MouseArea { anchors.fill: parent; onClicked: tab.logout() }
                        }
                    }
                }
            }

            // ---- push-to-talk
            SettingsSection {
                objectName: "sectionPtt"
                Layout.fillWidth: true
                title: "PTT 设置"
                SettingRow {
                    objectName: "codecRow"
                    glyph: tab.codecRow.glyph
                    iconColor: Colors.named(tab.codecRow.color)
                    title: "发射编码格式"
                    subtitle: tab.codecRow.subtitle
                    Switch {
                        objectName: "codecSwitch"
                        checked: tab.codecRow.on
                        enabled: tab.codecRow.enabled
                        onToggled: tab.setCodecOn(checked)
                    }
                }
                SettingRow {
                    objectName: "captionsRow"
                    glyph: tab.captionsRow.glyph
                    iconColor: Colors.named(tab.captionsRow.color)
                    title: "语音识别（实时字幕）"
                    subtitle: tab.captionsRow.subtitle
                    Switch {
                        objectName: "captionsSwitch"
                        checked: tab.captionsRow.on
                        enabled: tab.captionsRow.enabled
                        onToggled: tab.setCaptionsOn(checked)
                    }
                }
                Repeater {
                    model: tab.appearanceRows
                    delegate: SettingRow {
                        required property var modelData
                        required property int index
                        objectName: "appearanceRow_" + modelData.name
                        glyph: modelData.glyph
                        iconColor: Colors.named(modelData.color)
                        title: modelData.title
                        subtitle: modelData.subtitle
                        chevron: true
                        separator: index < 3
                        onClicked: tab.openSheet = modelData.name
                    }
                }
            }

            // ---- administration
            SettingsSection {
                objectName: "sectionAdmin"
                Layout.fillWidth: true
                visible: tab.isAdmin
                title: "管理功能"
                Repeater {
                    model: [
                        { name: "adminNodes", glyph: "server.rack", color: "orange", title: "节点管理", subtitle: "管理服务器互联节点" },
                        { name: "adminUsers", glyph: "person.2.badge.gearshape.fill", color: "blue", title: "用户管理", subtitle: "管理用户账号、权限" },
                        { name: "adminRegistrations", glyph: "person.crop.circle.badge.plus", color: "purple", title: "注册管理", subtitle: "审核用户注册申请" }
                    ]
                    delegate: SettingRow {
                        required property var modelData
                        required property int index
                        objectName: "adminRow_" + modelData.name
                        glyph: tab.glyph(modelData.glyph)
                        iconColor: Colors.named(modelData.color)
                        title: modelData.title
                        subtitle: modelData.subtitle
                        chevron: true
                        separator: index < 2
                        onClicked: tab.pushedScreen = modelData.name
                    }
                }
            }

            // ---- local data
            SettingsSection {
                objectName: "sectionData"
                Layout.fillWidth: true
                title: "数据管理"
                SettingRow {
                    objectName: "historyRow"
                    glyph: tab.glyph("doc.text.fill")
                    iconColor: Colors.blue
                    title: "通话记录"
                    subtitle: tab.historyCountText
                    Text { objectName: "cacheSize"; text: tab.cacheSizeText; textFormat: Text.PlainText; font.pixelSize: 15; color: Colors.gray }
                }
                SettingRow {
                    objectName: "clearHistoryRow"
                    glyph: tab.glyph("trash.fill")
                    iconColor: Colors.red
                    title: "清除通话记录"
                    subtitle: "删除所有群组的通话记录"
                    chevron: true
                    onClicked: tab.openSheet = "clearHistory"
                }
                SettingRow {
                    objectName: "blockedRow"
                    glyph: tab.glyph("person.fill.xmark")
                    iconColor: Colors.orange
                    title: "屏蔽用户管理"
                    subtitle: tab.blockedSummary
                    chevron: true
                    separator: false
                    onClicked: tab.openSheet = "blocked"
                }
            }

            // ---- about
            SettingsSection {
                objectName: "sectionAbout"
                Layout.fillWidth: true
                title: "关于"
                Repeater {
                    model: [
                        { name: "about", glyph: "info.circle.fill", color: "blue", title: "关于 KZV zu", subtitle: "协议说明 · 版权信息" },
                        { name: "privacy", glyph: "hand.raised.fill", color: "indigo", title: "隐私政策", subtitle: "" },
                        { name: "eula", glyph: "doc.text.fill", color: "teal", title: "用户协议", subtitle: "" },
                        { name: "permissions", glyph: "shield.fill", color: "purple", title: "权限说明", subtitle: "" },
                        { name: "help", glyph: "questionmark.circle", color: "green", title: "帮助", subtitle: "" }
                    ]
                    delegate: SettingRow {
                        required property var modelData
                        required property int index
                        objectName: "aboutRow_" + modelData.name
                        glyph: tab.glyph(modelData.glyph)
                        iconColor: Colors.named(modelData.color)
                        title: modelData.title
                        subtitle: modelData.subtitle
                        chevron: true
                        separator: index < 4
                        onClicked: tab.openSheet = modelData.name
                    }
                }
            }

            // ---- footer
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 20
                Layout.bottomMargin: 10
                spacing: 4
                // Texts as wide as the page, centred in it: a layout whose
                // children cannot grow would not widen and sit at the left.
                Text {
                    objectName: "footerVersion"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: tab.footerVersion
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Colors.secondary
                }
                Text {
                    objectName: "footerNotice"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: tab.legalNotice
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: Colors.secondary
                    opacity: 0.7
                }
            }
        }
    }

    // ---- what the tab opens: one sheet at a time, made anew each time
    function sheetClosed(name) {
        if (tab.openSheet === name) tab.openSheet = ""
    }

    component SheetLoader: Loader {
        id: sheetLoader
        required property string name
        property string current
        signal dismissed(string name)
        active: current === name
        onLoaded: item.open()
        Connections {
            target: sheetLoader.item
            function onClosed() { sheetLoader.dismissed(sheetLoader.name) }
        }
    }

    SheetLoader {
        current: settingsPage.tab.openSheet; onDismissed: (name) => settingsPage.sheetClosed(name)
        name: "profile"
        sourceComponent: UserProfileView { tab: settingsPage.tab; profile: settingsPage.tab.profile }
    }
    Repeater {
        model: [["voiceStyle", "通话界面风格"], ["effect", "PTT 效果样式"], ["spectrumStyle", "接收频谱样式"], ["conferenceTheme", "会议模式样式"]]
        delegate: SheetLoader {
            required property var modelData
            current: settingsPage.tab.openSheet
            onDismissed: (name) => settingsPage.sheetClosed(name)
            name: modelData[0]
            sourceComponent: ScreenSheet {
                objectName: "sheet_" + modelData[0]
                title: modelData[1]
                source: settingsPage.tab.screens.source(modelData[0])
                screenProperties: settingsPage.tab.screens.properties(modelData[0])
            }
        }
    }
    SheetLoader {
        current: settingsPage.tab.openSheet; onDismissed: (name) => settingsPage.sheetClosed(name)
        name: "blocked"
        sourceComponent: BlockedUsersView { blocks: settingsPage.tab.blocked }
    }
    SheetLoader { current: settingsPage.tab.openSheet; onDismissed: (name) => settingsPage.sheetClosed(name); name: "about"; sourceComponent: AboutPage { about: AboutController {} } }
    SheetLoader { current: settingsPage.tab.openSheet; onDismissed: (name) => settingsPage.sheetClosed(name); name: "privacy"; sourceComponent: LegalPageView { page: LegalPage { kind: LegalPage.PrivacyPolicy } } }
    SheetLoader { current: settingsPage.tab.openSheet; onDismissed: (name) => settingsPage.sheetClosed(name); name: "eula"; sourceComponent: LegalPageView { page: LegalPage { kind: LegalPage.UserAgreement } } }
    SheetLoader { current: settingsPage.tab.openSheet; onDismissed: (name) => settingsPage.sheetClosed(name); name: "permissions"; sourceComponent: PermissionPage { texts: InfoTexts {} } }
    SheetLoader { current: settingsPage.tab.openSheet; onDismissed: (name) => settingsPage.sheetClosed(name); name: "help"; sourceComponent: HelpPage { texts: InfoTexts {} } }

    // The clear-history confirmation.
    SheetLoader {
        current: settingsPage.tab.openSheet; onDismissed: (name) => settingsPage.sheetClosed(name)
        name: "clearHistory"
        sourceComponent: Popup {
            id: alert
            objectName: "clearHistoryAlert"
            parent: Overlay.overlay
            anchors.centerIn: parent
            width: 270
            modal: true
            // Takes the keyboard when it opens, so Escape closes it.
            focus: true
            padding: 0
            closePolicy: Popup.CloseOnEscape
            // The page behind dims, as under the other alerts.
            Overlay.modal: Rectangle { objectName: "clearHistoryDim"; color: Qt.rgba(0, 0, 0, 0.3) }
            background: Rectangle { radius: 14; color: Colors.systemBackground }
            contentItem: ColumnLayout {
                spacing: 0
                Text {
                    Layout.fillWidth: true; Layout.topMargin: 20; Layout.leftMargin: 16; Layout.rightMargin: 16
                    horizontalAlignment: Text.AlignHCenter
                    text: "清除通话记录"; textFormat: Text.PlainText
                    font.pixelSize: 17; font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true; Layout.margins: 16; Layout.topMargin: 4
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "确定要删除所有通话记录吗？此操作不可恢复。"; textFormat: Text.PlainText
                    font.pixelSize: 13
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Colors.systemGray6 }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        objectName: "clearCancel"
                        Layout.fillWidth: true; Layout.preferredHeight: 44
                        horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                        text: "取消"; textFormat: Text.PlainText; font.pixelSize: 17; color: Colors.blue
                        MouseArea { anchors.fill: parent; onClicked: alert.close() }
                    }
                    Rectangle { implicitWidth: 1; Layout.fillHeight: true; color: Colors.systemGray6 }
                    Text {
                        objectName: "clearConfirm"
                        Layout.fillWidth: true; Layout.preferredHeight: 44
                        horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                        text: "清除"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold; color: Colors.red
                        MouseArea { anchors.fill: parent; onClicked: { settingsPage.tab.clearHistory(); alert.close() } }
                    }
                }
            }
        }
    }

    // The administration screens, pushed over the tab.
    Repeater {
        model: [["adminNodes", "节点管理"], ["adminUsers", "用户管理"], ["adminRegistrations", "注册管理"]]
        delegate: Loader {
            required property var modelData
            active: settingsPage.tab.pushedScreen === modelData[0]
            sourceComponent: ScreenSheet {
                objectName: "pushed_" + modelData[0]
                pushed: true
                title: modelData[1]
                source: settingsPage.tab.screens.source(modelData[0])
                screenProperties: settingsPage.tab.screens.properties(modelData[0])
                onClosed: if (settingsPage.tab.pushedScreen === modelData[0]) settingsPage.tab.pushedScreen = ""
            }
            onLoaded: item.open()
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Info
import Veltrano.Style

// What the app is: logo, name, version, the update check, four cards and the
// credits. A newer build shows the window's update alert, which lies over
// this sheet as well; otherwise the page's own up-to-date alert.
InfoSheet {
    id: page
    required property AboutController about
    objectName: "aboutPage"
    title: "关于"
    pageColor: Colors.systemGroupedBackground

    component Caption: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 15
        color: Colors.secondary
    }
    component SectionHeader: RowLayout {
        property string icon
        property string title
        property color tint
        spacing: 10
        Text {
            text: Symbols.glyph(parent.icon); textFormat: Text.PlainText
            font.family: Symbols.fontFamily; font.pixelSize: 22; color: parent.tint
        }
        Text { text: parent.title; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold }
    }
    component Divider: Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Colors.systemGray6 }
    component FeatureRow: RowLayout {
        property string text
        spacing: 8
        Text { text: Symbols.glyph("checkmark"); textFormat: Text.PlainText; font.family: Symbols.fontFamily; font.pixelSize: 12; color: Colors.green }
        Text { text: parent.text; textFormat: Text.PlainText; font.pixelSize: 12 }
    }
    component TeamMemberRow: RowLayout {
        property string role
        property string callsign
        Layout.fillWidth: true
        spacing: 8
        Text { Layout.preferredWidth: 50; text: parent.role; textFormat: Text.PlainText; font.pixelSize: 15; color: Colors.secondary }
        Text { Layout.fillWidth: true; text: parent.callsign; textFormat: Text.PlainText; font.pixelSize: 15; font.weight: Font.Medium }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 40
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: column
            x: (parent.width - width) / 2
            width: Math.min(parent.width - 40, 640)
            spacing: 0

            // Header
            Rectangle {
                Layout.topMargin: 30
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 100; implicitHeight: 100; radius: 22
                gradient: Gradient {
                    GradientStop { position: 0; color: "#3D9BFF" }
                    GradientStop { position: 1; color: Colors.blue }
                }
                Text {
                    anchors.centerIn: parent
                    text: Symbols.glyph("antenna.radiowaves.left.and.right"); textFormat: Text.PlainText
                    font.family: Symbols.fontFamily; font.pixelSize: 56; color: "white"
                }
            }
            Text {
                Layout.topMargin: 12
                Layout.alignment: Qt.AlignHCenter
                text: "KZV zu"; textFormat: Text.PlainText
                font.pixelSize: 28; font.bold: true
            }
            Text {
                objectName: "aboutVersion"
                Layout.topMargin: 12
                Layout.alignment: Qt.AlignHCenter
                text: page.about.versionLine; textFormat: Text.PlainText
                font.pixelSize: 15; color: Colors.secondary
            }
            Text {
                objectName: "aboutAudioScheduling"
                Layout.topMargin: 4
                Layout.alignment: Qt.AlignHCenter
                text: page.about.audioSchedulingLine; textFormat: Text.PlainText
                font.pixelSize: 13; color: Colors.secondary
            }
            Rectangle {
                objectName: "checkUpdateButton"
                Layout.topMargin: 20
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: checkRow.implicitWidth + 32
                implicitHeight: checkRow.implicitHeight + 16
                radius: 8
                color: Colors.blue
                opacity: page.about.isChecking ? 0.7 : 1
                RowLayout {
                    id: checkRow
                    anchors.centerIn: parent
                    spacing: 6
                    // The style's busy indicator shrinks to a dark speck at this
                    // size: the button's own symbol turns instead, in white.
                    Text {
                        objectName: "checkSpinner"
                        visible: page.about.isChecking
                        text: Symbols.glyph("arrow.triangle.2.circlepath"); textFormat: Text.PlainText
                        font.family: Symbols.fontFamily; font.pixelSize: 16; color: "white"
                        RotationAnimator on rotation {
                            running: page.about.isChecking
                            from: 0; to: 360; duration: 900; loops: Animation.Infinite
                        }
                    }
                    Text {
                        visible: !page.about.isChecking
                        text: Symbols.glyph("arrow.triangle.2.circlepath"); textFormat: Text.PlainText
                        font.family: Symbols.fontFamily; font.pixelSize: 16; color: "white"
                    }
                    Text {
                        objectName: "checkUpdateLabel"
                        text: page.about.isChecking ? "检查中..." : "检查更新"
                        textFormat: Text.PlainText; font.pixelSize: 15; color: "white"
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: !page.about.isChecking
                    onClicked: page.about.checkForUpdate()
                }
            }
            Item { implicitHeight: 20 }

            InfoCard {
                Layout.topMargin: 8; Layout.bottomMargin: 8
                SectionHeader { icon: "antenna.radiowaves.left.and.right.circle.fill"; title: "协议说明"; tint: Colors.orange }
                Divider {}
                ColumnLayout {
                    Layout.leftMargin: 4; Layout.fillWidth: true; spacing: 8
                    Text { Layout.fillWidth: true; text: "本应用遵循 KZV21 通信协议"; textFormat: Text.PlainText; wrapMode: Text.Wrap; font.pixelSize: 15 }
                    Caption { text: "协议由 BG1KZV 设计并维护" }
                    Item { implicitHeight: 4 }
                    Caption { text: "网络中继基于 kzvlink Go 架构实现" }
                }
            }
            InfoCard {
                Layout.topMargin: 8; Layout.bottomMargin: 8
                SectionHeader { icon: "iphone.gen3"; title: "客户端实现"; tint: Colors.blue }
                Divider {}
                ColumnLayout {
                    Layout.leftMargin: 4; Layout.fillWidth: true; spacing: 8
                    Text { text: "Linux 桌面客户端"; textFormat: Text.PlainText; font.pixelSize: 15 }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 4
                        Text { text: "由"; textFormat: Text.PlainText; font.pixelSize: 15; color: Colors.secondary }
                        Text { text: "Morvane BD4VLT"; textFormat: Text.PlainText; font.pixelSize: 15; font.weight: Font.Medium }
                        Text { text: "独立设计与实现"; textFormat: Text.PlainText; font.pixelSize: 15; color: Colors.secondary }
                    }
                    Item { implicitHeight: 8 }
                    Text { text: "实现范围："; textFormat: Text.PlainText; font.pixelSize: 12; color: Colors.secondary }
                    ColumnLayout {
                        spacing: 6
                        FeatureRow { text: "KZV21 协议客户端" }
                        FeatureRow { text: "低延迟语音通信链路" }
                        FeatureRow { text: "实时音频处理与编码" }
                        FeatureRow { text: "跨平台交互界面" }
                    }
                }
            }
            InfoCard {
                Layout.topMargin: 8; Layout.bottomMargin: 8
                SectionHeader { icon: "person.3.fill"; title: "KZV Team"; tint: Colors.named("purple") }
                Divider {}
                ColumnLayout {
                    Layout.leftMargin: 4; Layout.fillWidth: true; spacing: 10
                    TeamMemberRow { role: "软件"; callsign: "BD4VLT" }
                    TeamMemberRow { role: "运维"; callsign: "BG1KZV" }
                    TeamMemberRow { role: "硬件"; callsign: "BH2RFX" }
                    TeamMemberRow { role: "苹果"; callsign: "BA7IOS" }
                    TeamMemberRow { role: "安卓"; callsign: "BD3DRD" }
                }
            }
            InfoCard {
                Layout.topMargin: 8; Layout.bottomMargin: 8
                SectionHeader { icon: "exclamationmark.shield.fill"; title: "免责声明"; tint: Colors.red }
                Divider {}
                ColumnLayout {
                    Layout.leftMargin: 4; Layout.fillWidth: true; spacing: 10
                    Caption { text: "本应用仅供业余无线电爱好者学习与交流使用，用户应遵守所在地区的无线电管理法规。"; font.pixelSize: 12 }
                }
            }

            // Credits
            Item { implicitHeight: 24 }
            Rectangle { Layout.fillWidth: true; Layout.leftMargin: 40; Layout.rightMargin: 40; implicitHeight: 1; color: Colors.systemGray3 }
            Item { implicitHeight: 16 }
            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 4
                Text { Layout.alignment: Qt.AlignHCenter; text: "© 2025-2026 Morvane BD4VLT"; textFormat: Text.PlainText; font.pixelSize: 12; color: Colors.secondary }
                Text { Layout.alignment: Qt.AlignHCenter; text: "客户端实现保留所有权利"; textFormat: Text.PlainText; font.pixelSize: 11; color: Colors.secondary }
                Item { implicitHeight: 8 }
                Text { Layout.alignment: Qt.AlignHCenter; text: "KZV21 协议由 BG1KZV 设计"; textFormat: Text.PlainText; font.pixelSize: 11; color: Colors.secondary }
            }
        }
    }

    // The page's own alerts: up to date, or why the check found out nothing.
    component AlertBox: Popup {
        id: box
        property string title
        property string message
        property string messageName
        property string okName
        signal ok()
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 280
        modal: true
        // Takes the keyboard when it opens, so Escape closes it.
        focus: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.3) }
        background: Rectangle { color: Colors.systemBackground; radius: 14 }
        contentItem: ColumnLayout {
            spacing: 0
            Text {
                Layout.topMargin: 20
                Layout.alignment: Qt.AlignHCenter
                text: box.title; textFormat: Text.PlainText
                font.pixelSize: 17; font.weight: Font.DemiBold
            }
            Text {
                objectName: box.messageName
                Layout.fillWidth: true
                Layout.margins: 16
                text: box.message; textFormat: Text.PlainText
                wrapMode: Text.Wrap; horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 13
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Colors.systemGray6 }
            Text {
                objectName: box.okName
                Layout.fillWidth: true
                Layout.preferredHeight: 44
                text: "好的"; textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
                font.pixelSize: 17; font.weight: Font.DemiBold; color: Colors.blue
                MouseArea { anchors.fill: parent; onClicked: box.ok() }
            }
        }
    }

    AlertBox {
        objectName: "noUpdateAlert"
        title: "已是最新版本"
        message: page.about.noUpdateMessage
        messageName: "noUpdateMessage"
        okName: "noUpdateOk"
        visible: page.visible && page.about.showNoUpdateAlert
        onClosed: page.about.showNoUpdateAlert = false
        onOk: page.about.showNoUpdateAlert = false
    }

    AlertBox {
        objectName: "checkFailedAlert"
        title: "检查更新失败"
        message: page.about.failureMessage
        messageName: "checkFailedMessage"
        okName: "checkFailedOk"
        visible: page.visible && page.about.showFailureAlert
        onClosed: page.about.showFailureAlert = false
        onOk: page.about.showFailureAlert = false
    }
}

import QtQuick
import QtQuick.Layouts
import Veltrano.Info
import Veltrano.Style

// The rows that open the About page, the legal pages, the permissions and
// the help, each a sheet made anew with its model when it opens.
ColumnLayout {
    id: links
    spacing: 0

    Component { id: aboutSheet; AboutPage { about: AboutController {} } }
    Component { id: privacySheet; LegalPageView { page: LegalPage { kind: LegalPage.PrivacyPolicy } } }
    Component { id: eulaSheet; LegalPageView { page: LegalPage { kind: LegalPage.UserAgreement } } }
    Component { id: permissionSheet; PermissionPage { texts: InfoTexts {} } }
    Component { id: helpSheet; HelpPage { texts: InfoTexts {} } }

    function present(component) {
        const sheet = component.createObject(links)
        sheet.closed.connect(sheet.destroy)
        sheet.open()
    }

    Repeater {
        model: [
            { name: "about", icon: "info.circle", color: "blue", title: "关于 KZV zu", sheet: aboutSheet },
            { name: "privacy", icon: "lock.fill", color: "blue", title: "隐私政策", sheet: privacySheet },
            { name: "eula", icon: "doc.text", color: "blue", title: "用户协议", sheet: eulaSheet },
            { name: "permissions", icon: "shield.fill", color: "purple", title: "权限说明", sheet: permissionSheet },
            { name: "help", icon: "questionmark.circle", color: "green", title: "帮助", sheet: helpSheet }
        ]
        delegate: Rectangle {
            required property var modelData
            objectName: "infoRow_" + modelData.name
            Layout.fillWidth: true
            implicitHeight: 48
            color: Colors.systemBackground
            RowLayout {
                anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
                spacing: 12
                Text {
                    Layout.preferredWidth: 28
                    text: Symbols.glyph(modelData.icon); textFormat: Text.PlainText
                    font.family: Symbols.fontFamily; font.pixelSize: 20
                    horizontalAlignment: Text.AlignHCenter
                    color: Colors.named(modelData.color)
                }
                Text { Layout.fillWidth: true; text: modelData.title; textFormat: Text.PlainText; font.pixelSize: 17 }
                Text {
                    text: Symbols.glyph("chevron.right"); textFormat: Text.PlainText
                    font.family: Symbols.fontFamily; font.pixelSize: 18; color: Colors.systemGray3
                }
            }
            Rectangle { anchors { bottom: parent.bottom; left: parent.left; leftMargin: 56; right: parent.right } height: 1; color: Colors.systemGray6 }
            MouseArea { anchors.fill: parent; onClicked: links.present(modelData.sheet) }
        }
    }
}

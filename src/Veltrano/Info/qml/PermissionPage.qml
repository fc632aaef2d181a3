import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Info
import Veltrano.Style

// Which permissions the app uses and what for: fixed texts, no status.
InfoSheet {
    id: page
    required property InfoTexts texts
    objectName: "permissionPage"
    title: "权限说明"

    Flickable {
        anchors.fill: parent
        contentHeight: stack.implicitHeight + 32
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        ColumnLayout {
            id: stack
            x: (parent.width - width) / 2
            y: 16
            width: Math.min(parent.width - 32, 720)
            spacing: 24
            Repeater {
                model: page.texts.permissionItems
                delegate: InfoCard {
                    required property var modelData
                    color: Colors.named("secondarySystemBackground")
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 16
                        Text {
                            Layout.preferredWidth: 32
                            Layout.alignment: Qt.AlignTop
                            text: Symbols.glyph(modelData.icon)
                            textFormat: Text.PlainText
                            font.family: Symbols.fontFamily
                            font.pixelSize: 24
                            horizontalAlignment: Text.AlignHCenter
                            color: Colors.named(modelData.color)
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Text { text: modelData.title; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold }
                            Text {
                                Layout.fillWidth: true
                                text: modelData.description
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: 15
                                color: Colors.secondary
                            }
                        }
                    }
                }
            }
            Item { Layout.preferredHeight: 20 }
            InfoCard {
                radius: 8
                color: Colors.named("secondarySystemBackground")
                Text {
                    Layout.fillWidth: true
                    text: page.texts.permissionFooter
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: Colors.secondary
                }
            }
        }
    }
}

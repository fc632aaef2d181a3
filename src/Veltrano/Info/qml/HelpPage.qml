import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Info
import Veltrano.Style

// Quick start, talking, groups, questions and the contact: fixed texts. Only
// the bullet lines carry bold terms (styled text made and escaped in C++).
InfoSheet {
    id: page
    required property InfoTexts texts
    objectName: "helpPage"
    title: "帮助"

    component SectionTitle: Text { textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold; color: Colors.primary }
    component BulletLine: Text {
        Layout.fillWidth: true
        textFormat: Text.StyledText
        wrapMode: Text.Wrap
        font.pixelSize: 15
        color: Colors.secondary
    }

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

            InfoCard {
                color: Colors.named("secondarySystemBackground")
                SectionTitle { text: "快速开始" }
                Repeater {
                    model: page.texts.quickStartSteps
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 12
                        Rectangle {
                            Layout.alignment: Qt.AlignTop
                            implicitWidth: 24; implicitHeight: 24; radius: 12
                            color: Colors.blue
                            Text {
                                anchors.centerIn: parent
                                text: modelData.number
                                textFormat: Text.PlainText
                                font.pixelSize: 15; font.weight: Font.DemiBold
                                color: "white"
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: modelData.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 15
                        }
                    }
                }
            }
            Repeater {
                model: page.texts.bulletSections
                delegate: InfoCard {
                    required property var modelData
                    color: Colors.named("secondarySystemBackground")
                    SectionTitle { text: modelData.title }
                    Repeater {
                        model: modelData.lines
                        delegate: BulletLine { required property string modelData; text: modelData }
                    }
                }
            }
            InfoCard {
                color: Colors.named("secondarySystemBackground")
                SectionTitle { text: "常见问题" }
                Repeater {
                    model: page.texts.faqItems
                    delegate: ColumnLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        spacing: 8
                        Text {
                            Layout.fillWidth: true
                            text: modelData.question
                            textFormat: Text.PlainText; wrapMode: Text.Wrap
                            font.pixelSize: 15; font.weight: Font.Medium
                        }
                        Text {
                            Layout.fillWidth: true
                            text: modelData.answer
                            textFormat: Text.PlainText; wrapMode: Text.Wrap
                            font.pixelSize: 12; color: Colors.secondary
                        }
                    }
                }
            }
            InfoCard {
                color: Colors.named("secondarySystemBackground")
                SectionTitle { text: "联系我们" }
                Repeater {
                    model: page.texts.contactLines
                    delegate: BulletLine { required property string modelData; text: modelData }
                }
            }
            Item { Layout.preferredHeight: 20 }
        }
    }
}

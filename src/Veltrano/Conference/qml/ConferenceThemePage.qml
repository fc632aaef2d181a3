import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Conference

// The conference room's look: the one it has, marked current, and the looks
// still to come, locked. Nothing here chooses a look; "完成" closes the page.
Rectangle {
    id: page
    required property ConferenceThemeModel model
    signal done()
    color: Colors.systemGroupedBackground

    Rectangle {
        id: bar
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: 52
        color: Colors.systemGroupedBackground
        Text {
            anchors.centerIn: parent
            text: "会议模式样式"
            textFormat: Text.PlainText
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Colors.primary
        }
        Text {
            objectName: "themeDone"
            anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
            text: "完成"
            textFormat: Text.PlainText
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Colors.blue
            MouseArea { anchors.fill: parent; anchors.margins: -8; onClicked: page.done() }
        }
    }

    Flickable {
        anchors { top: bar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        contentHeight: content.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: content
            x: 16
            y: 16
            width: Math.min(parent.width - 32, 560)
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20

            // The current look.
            Card {
                Layout.fillWidth: true
                Item {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 180
                    Rectangle {
                        anchors.fill: parent
                        radius: 16
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: "#0D0D1A" }
                            GradientStop { position: 0.5; color: "#1A1A2E" }
                            GradientStop { position: 1; color: "#16213E" }
                        }
                    }
                    Repeater {
                        model: page.model.previewDots
                        delegate: Rectangle {
                            required property var modelData
                            width: modelData.diameter
                            height: width
                            radius: width / 2
                            color: "#00D4FF"
                            opacity: 0.3
                            x: parent.width / 2 + modelData.dx - width / 2
                            y: parent.height / 2 + modelData.dy - height / 2
                        }
                    }
                    Column {
                        anchors.centerIn: parent
                        spacing: 8
                        Item {
                            width: 80
                            height: 80
                            Rectangle { anchors.fill: parent; radius: 40; color: "transparent"; border.color: Qt.rgba(0, 0.83, 1, 0.3); border.width: 3 }
                            Rectangle { anchors.centerIn: parent; width: 68; height: 68; radius: 34; color: Qt.rgba(0, 0.83, 1, 0.15) }
                            Rectangle { anchors.centerIn: parent; width: 60; height: 60; radius: 30; color: "#1A1A2E"; border.color: "#00D4FF"; border.width: 2 }
                            Text {
                                anchors.centerIn: parent
                                text: page.model.glyph("mic.fill")
                                textFormat: Text.PlainText
                                font.family: Symbols.fontFamily
                                font.pixelSize: 20
                                color: "#00D4FF"
                            }
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "PTT"
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            font.bold: true
                            color: Qt.rgba(1, 1, 1, 0.7)
                        }
                    }
                    Rectangle {
                        anchors { top: parent.top; right: parent.right; margins: 12 }
                        width: 28
                        height: 28
                        radius: 14
                        color: "white"
                        Text {
                            anchors.centerIn: parent
                            text: page.model.glyph("checkmark.circle.fill")
                            textFormat: Text.PlainText
                            font.family: Symbols.fontFamily
                            font.pixelSize: 28
                            color: "#30D158"
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    ColumnLayout {
                        spacing: 4
                        Layout.fillWidth: true
                        Row {
                            spacing: 8
                            Text {
                                text: page.model.glyph("sparkles")
                                textFormat: Text.PlainText
                                font.family: Symbols.fontFamily
                                font.pixelSize: 17
                                color: "#00D4FF"
                            }
                            Text { text: "霓虹科技"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold; color: Colors.primary }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "深色背景、动态粒子、霓虹发光效果"
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: Colors.secondary
                            wrapMode: Text.Wrap
                        }
                    }
                    Rectangle {
                        objectName: "themeCurrentBadge"
                        implicitWidth: badge.implicitWidth + 20
                        implicitHeight: badge.implicitHeight + 8
                        radius: 12
                        color: "#00D4FF"
                        Text { id: badge; anchors.centerIn: parent; text: "当前"; textFormat: Text.PlainText; font.pixelSize: 12; font.weight: Font.Medium; color: "white" }
                    }
                }
            }

            // The looks still to come.
            Card {
                Layout.fillWidth: true
                RowLayout {
                    Layout.fillWidth: true
                    Text { text: "更多样式"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold; color: Colors.primary }
                    Item { Layout.fillWidth: true }
                    Text { text: "即将推出"; textFormat: Text.PlainText; font.pixelSize: 12; color: Colors.orange }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    Repeater {
                        model: page.model.lockedThemes
                        delegate: ColumnLayout {
                            required property var modelData
                            objectName: "lockedTheme"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            spacing: 8
                            opacity: 0.6
                            Rectangle {
                                Layout.fillWidth: true
                                Layout.preferredHeight: 60
                                radius: 12
                                gradient: Gradient {
                                    orientation: Gradient.Horizontal
                                    GradientStop { position: 0; color: modelData.colors[0] }
                                    GradientStop { position: 1; color: modelData.colors[1] }
                                }
                                Text {
                                    anchors.centerIn: parent
                                    text: page.model.glyph(modelData.icon)
                                    textFormat: Text.PlainText
                                    font.family: Symbols.fontFamily
                                    font.pixelSize: 20
                                    color: Qt.rgba(1, 1, 1, 0.5)
                                }
                                Text {
                                    anchors { top: parent.top; right: parent.right; margins: 4 }
                                    text: page.model.glyph("lock.fill")
                                    textFormat: Text.PlainText
                                    font.family: Symbols.fontFamily
                                    font.pixelSize: 10
                                    color: Qt.rgba(1, 1, 1, 0.7)
                                }
                            }
                            Text {
                                Layout.alignment: Qt.AlignHCenter
                                text: modelData.name
                                textFormat: Text.PlainText
                                font.pixelSize: 10
                                color: Colors.secondary
                            }
                        }
                    }
                }
                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    horizontalAlignment: Text.AlignHCenter
                    text: "更多个性化样式正在开发中，敬请期待..."
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Colors.secondary
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    // A white card with rounded corners and a faint shadow.
    component Card: Rectangle {
        default property alias items: column.data
        implicitHeight: column.implicitHeight + 32
        radius: 16
        color: "white"
        border.color: Qt.rgba(0, 0, 0, 0.05)
        ColumnLayout {
            id: column
            anchors { fill: parent; margins: 16 }
            spacing: 16
        }
    }
}

import QtQuick
import QtQuick.Layouts

// The lock-screen presentation: icon, channel and status line, and the talk
// time or online count, over the status background.
Rectangle {
    id: root
    readonly property var view: activity.views.lockScreen

    width: 360
    height: row.implicitHeight + 24
    radius: 20
    color: "#1c1c1e"

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: root.view.background.from.color }
            GradientStop { position: 1.0; color: root.view.background.to.color }
        }
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 12

        AnimatedStatusIcon {
            Layout.alignment: Qt.AlignVCenter
            icon: root.view.icon
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 4

            Text {
                id: title
                Layout.fillWidth: true
                Layout.preferredWidth: activity.nameWidth(root.view.title, title.font)
                // Cut by the app's rule for names: the marks stay.
                text: activity.fitName(root.view.title, title.font, title.width)
                textFormat: Text.PlainText
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: "white"
                maximumLineCount: 1
                elide: Text.ElideRight
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                SoundBarsView {
                    visible: root.view.statusLine.bars
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 12
                    color: root.view.statusLine.color.color
                }
                Text {
                    id: statusText
                    Layout.fillWidth: true
                    Layout.preferredWidth: activity.nameWidth(root.view.statusLine.text, statusText.font)
                    text: activity.fitName(root.view.statusLine.text, statusText.font, statusText.width)
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: root.view.statusLine.weight === "medium" ? Font.Medium : Font.Normal
                    color: root.view.statusLine.color.color
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
        }

        ColumnLayout {
            visible: root.view.trailing.kind !== "none"
            Layout.alignment: Qt.AlignVCenter
            spacing: 2
            NumericText {
                Layout.alignment: Qt.AlignHCenter
                text: root.view.trailing.value
                transition: root.view.trailing.transition
                font.pixelSize: root.view.trailing.valueSize
                font.bold: true
                font.family: root.view.trailing.monospaced ? "monospace" : Qt.application.font.family
                color: root.view.trailing.valueColor.color
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: root.view.trailing.caption
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: root.view.trailing.captionColor.color
            }
        }
    }
}

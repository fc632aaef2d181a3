import QtQuick
import QtQuick.Layouts

// The expanded island: leading icon, centre texts, trailing figure, and the
// bottom row with the own call sign and the status badge.
Rectangle {
    id: root
    readonly property var centerView: activity.views.expandedCenter
    readonly property var trailingView: activity.views.expandedTrailing
    readonly property var bottomView: activity.views.expandedBottom

    width: 360
    height: layout.implicitHeight + 28
    radius: 40
    color: "black"

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.topMargin: 14
        anchors.bottomMargin: 14
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            AnimatedStatusIcon {
                Layout.alignment: Qt.AlignVCenter
                icon: activity.views.expandedLeading.icon
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 3
                Text {
                    id: title
                    Layout.fillWidth: true
                    Layout.preferredWidth: activity.nameWidth(root.centerView.title, title.font)
                    horizontalAlignment: Text.AlignHCenter
                    // Cut by the app's rule for names (the marks stay), at
                    // the smallest size the line may shrink to.
                    text: activity.fitName(root.centerView.title, title.font, title.width, title.minimumPixelSize)
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: root.centerView.titleColor.color
                    maximumLineCount: 1
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 14 * 0.75
                    elide: Text.ElideRight
                }
                TransitionText {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    step: root.centerView.line
                    font.pixelSize: root.centerView.line.size
                    font.weight: root.centerView.line.weight === "bold" ? Font.Bold : Font.Normal
                    color: root.centerView.line.color.color
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: root.centerView.line.size * 0.75
                }
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignVCenter
                Layout.preferredWidth: 48
                spacing: 2
                opacity: root.trailingView.kind === "none" ? 0 : 1
                NumericText {
                    Layout.alignment: Qt.AlignHCenter
                    text: root.trailingView.value
                    transition: root.trailingView.transition
                    font.pixelSize: root.trailingView.valueSize
                    font.bold: true
                    font.family: root.trailingView.monospaced ? "monospace" : Qt.application.font.family
                    color: root.trailingView.valueColor.color
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: root.trailingView.caption
                    textFormat: Text.PlainText
                    font.pixelSize: 9
                    font.weight: Font.Medium
                    color: root.trailingView.captionColor.color
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            RowLayout {
                spacing: 4
                SymbolGlyph {
                    Layout.alignment: Qt.AlignVCenter
                    symbol: root.bottomView.person
                }
                Text {
                    Layout.alignment: Qt.AlignVCenter
                    text: root.bottomView.callSign
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    font.weight: Font.Medium
                    color: root.bottomView.callSignColor.color
                    maximumLineCount: 1
                }
            }
            Item { Layout.fillWidth: true }
            StatusBadge {
                Layout.alignment: Qt.AlignVCenter
                badge: root.bottomView.badge
            }
        }
    }
}

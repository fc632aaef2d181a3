import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Voice
import Veltrano.Style

// The whole text of a history row or card that shows only part of it, in a
// scrolling area, centred over its parent (the screen). "关闭", Escape or a
// press beside it closes it; the screen's state hears of it by `closed`.
Popup {
    id: sheet
    objectName: "fullTextSheet"
    property bool shown: false
    property string station
    property string time
    property string content

    visible: shown
    anchors.centerIn: parent
    width: Math.min((parent ? parent.width : 0) - 32, 560)
    height: Math.min((parent ? parent.height : 0) - 96, column.implicitHeight + topPadding + bottomPadding)
    padding: 16
    modal: true
    // Takes the keyboard when it opens, so Escape closes it.
    focus: true
    background: Rectangle { radius: 14; color: "white" }
    contentItem: ColumnLayout {
        id: column
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            FittedName {
                objectName: "fullTextStation"
                name: sheet.station
                font.pixelSize: 15
                font.weight: Font.DemiBold
                Layout.fillWidth: true
            }
            Text { text: sheet.time; textFormat: Text.PlainText; font.pixelSize: 12; color: VoiceUi.tint("gray") }
        }
        Flickable {
            id: area
            objectName: "fullTextArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: body.implicitHeight
            Layout.preferredHeight: body.implicitHeight
            contentWidth: width
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // Shown while there is more to scroll to, so a reader sees it.
            ScrollBar.vertical: ScrollBar {
                policy: area.contentHeight > area.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }
            Text {
                id: body
                objectName: "fullTextBody"
                width: area.width
                text: sheet.content
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 16
                color: Colors.primary
            }
        }
        Button {
            objectName: "fullTextClose"
            text: "关闭"
            Layout.alignment: Qt.AlignRight
            onClicked: sheet.close()
        }
    }
}

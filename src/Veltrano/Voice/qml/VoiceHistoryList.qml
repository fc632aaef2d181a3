import QtQuick
import QtQuick.Layouts
import Veltrano.Voice
import Veltrano.History
import Veltrano.Style

// The classic screen's history: calls and texts in time order, own items on
// the right. Taps and long presses go to the screen state, which decides.
ListView {
    id: list
    required property HistoryModel history
    required property VoiceTabState voiceTab
    objectName: "historyList"

    // The layer the long-press menus are placed in.
    property Item menuLayer
    property real screenWidth: width

    clip: true
    spacing: 8
    topMargin: 12
    bottomMargin: 12
    model: voiceTab.history
    boundsBehavior: Flickable.StopAtBounds

    // The newest item comes into view 0.1 s after the number of items
    // changes, and when the list appears.
    Timer { id: scrollLater; interval: 100; onTriggered: list.positionViewAtEnd() }
    onCountChanged: scrollLater.restart()
    Component.onCompleted: scrollLater.restart()

    component Bubble: Item {
        id: bubble
        property bool pressedDown: false
        property string entryId
        // A text bubble whose text is not all shown: a tap shows it whole.
        property bool textCut: false
        signal tapped()
        scale: pressedDown ? 0.95 : 1
        Behavior on scale { NumberAnimation { duration: 100; easing.type: Easing.InOutQuad } }
        // The entry's menu: a long press, or a right click on the desktop.
        function openMenu() {
            bubble.pressedDown = false
            // The bubble's own frame, without the press's shrinking, and
            // the list's visible part: the menu opens inside the list.
            voiceTab.longPressBubble(bubble.entryId,
                                     bubble.parent.mapToItem(list.menuLayer, bubble.x, bubble.y, bubble.width, bubble.height),
                                     list.mapToItem(list.menuLayer, 0, 0, list.width, list.height))
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            pressAndHoldInterval: 500
            onPressed: (mouse) => { if (mouse.button === Qt.LeftButton) bubble.pressedDown = true }
            onReleased: bubble.pressedDown = false
            onCanceled: bubble.pressedDown = false
            onClicked: (mouse) => {
                if (mouse.button === Qt.RightButton) bubble.openMenu()
                else bubble.tapped()
            }
            onPressAndHold: (mouse) => { if (mouse.button === Qt.LeftButton) bubble.openMenu() }
        }
    }

    delegate: Item {
        id: row
        objectName: "historyRow_" + model.entryId
        required property var model
        width: list.width
        height: content.implicitHeight

        RowLayout {
            id: content
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 8

            VoiceSymbol {
                objectName: "selectionMark"
                visible: list.history.isMultiSelectMode
                name: row.model.isSelected ? "checkmark.circle.fill" : "circle"
                size: 22
                color: row.model.isSelected ? VoiceUi.tint("blue") : VoiceUi.tint("gray")
                MouseArea { anchors.fill: parent; onClicked: voiceTab.toggleSelection(row.model.entryId) }
            }
            Item { visible: row.model.isSelf; Layout.fillWidth: true }
            ColumnLayout {
                spacing: 4
                Layout.maximumWidth: list.width * 0.75
                RowLayout {
                    spacing: 4
                    Layout.alignment: row.model.isSelf ? Qt.AlignRight : Qt.AlignLeft
                    Text { visible: !row.model.isSelf; text: row.model.station; textFormat: Text.PlainText; font.pixelSize: 11; color: VoiceUi.tint("gray") }
                    Text { text: row.model.timeText; textFormat: Text.PlainText; font.pixelSize: 11; color: VoiceUi.tint("gray") }
                    Text { visible: row.model.isSelf; text: "我"; textFormat: Text.PlainText; font.pixelSize: 11; color: VoiceUi.tint("gray") }
                }
                Bubble {
                    id: voiceBubble
                    objectName: "bubble_" + row.model.entryId
                    visible: row.model.isVoice
                    entryId: row.model.entryId
                    Layout.alignment: row.model.isSelf ? Qt.AlignRight : Qt.AlignLeft
                    implicitWidth: row.model.isVoice ? VoiceUi.voiceBubbleWidth(row.model.duration, list.screenWidth) : 0
                    implicitHeight: row.model.isVoice ? 42 : 0
                    onTapped: voiceTab.tapEntry(row.model.entryId)
                    Rectangle {
                        anchors.fill: parent
                        radius: 20
                        color: VoiceUi.voiceBubbleColor(row.model.isPlaying, row.model.isOpus)
                        VoiceSymbol {
                            objectName: "playSymbol"
                            anchors.left: parent.left; anchors.leftMargin: 16; anchors.verticalCenter: parent.verticalCenter
                            text: VoiceUi.voiceBubbleSymbol(row.model.isPlaying)
                            size: 16; color: "white"
                        }
                        Text {
                            anchors.right: parent.right; anchors.rightMargin: 16; anchors.verticalCenter: parent.verticalCenter
                            text: row.model.isVoice ? row.model.durationText : ""; textFormat: Text.PlainText; font.pixelSize: 14; color: "white"
                        }
                    }
                }
                Text {
                    visible: row.model.isVoice && row.model.transcription.length > 0
                    Layout.maximumWidth: 200
                    Layout.alignment: row.model.isSelf ? Qt.AlignRight : Qt.AlignLeft
                    text: row.model.isVoice ? row.model.transcription : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: Colors.secondary
                    leftPadding: 8; rightPadding: 8; topPadding: 4; bottomPadding: 4
                    Rectangle { anchors.fill: parent; z: -1; radius: 8; color: VoiceUi.tint("systemGray6") }
                }
                Bubble {
                    objectName: "textBubble_" + row.model.entryId
                    visible: !row.model.isVoice
                    entryId: row.model.entryId
                    Layout.alignment: row.model.isSelf ? Qt.AlignRight : Qt.AlignLeft
                    readonly property real maxWidth: list.width * 0.7
                    // As wide as its widest line as laid out at the widest
                    // it may be (a text's natural width is that of all its
                    // lines on one).
                    implicitWidth: row.model.isVoice ? 0 : VoiceUi.textBubbleWidth(textMeasure.contentWidth, maxWidth)
                    implicitHeight: row.model.isVoice ? 0 : textLabel.implicitHeight
                    textCut: !row.model.isVoice && (row.model.contentCut || textLabel.truncated)
                    onTapped: voiceTab.tapEntry(row.model.entryId, textCut)
                    Rectangle {
                        anchors.fill: parent
                        radius: 16
                        color: VoiceUi.textBubbleBackground(row.model.isSelf)
                    }
                    // A few lines at most, the last one elided, and nothing
                    // drawn beyond the bubble (a letter under a tower of
                    // accents included).
                    Text {
                        id: textLabel
                        objectName: "textBubbleLabel"
                        width: parent.width
                        text: row.model.isVoice ? "" : row.model.content
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: VoiceUi.textBubbleMaxLines
                        elide: Text.ElideRight
                        clip: true
                        font.pixelSize: 16
                        color: VoiceUi.textBubbleForeground(row.model.isSelf)
                        leftPadding: VoiceUi.textBubblePadding; rightPadding: VoiceUi.textBubblePadding
                        topPadding: 10; bottomPadding: 10
                    }
                    // The same text laid out at the bubble's widest, unseen.
                    Text {
                        id: textMeasure
                        visible: false
                        width: parent.maxWidth
                        text: textLabel.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: VoiceUi.textBubbleMaxLines
                        elide: Text.ElideRight
                        font: textLabel.font
                        leftPadding: VoiceUi.textBubblePadding; rightPadding: VoiceUi.textBubblePadding
                    }
                }
            }
            Item { visible: !row.model.isSelf; Layout.fillWidth: true }
        }
    }
}

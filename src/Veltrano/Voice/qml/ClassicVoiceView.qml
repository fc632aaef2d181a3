import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Screens
import Veltrano.Voice
import Veltrano.Volume
import Veltrano.History
import Veltrano.Style

// The classic chat-style voice screen: multi-select toolbar, speaker
// indicator, history, talk area and message input, with the popovers'
// dismiss layer, the long-press menus and the report sheet above them.
Item {
    id: screen
    required property QtObject vm
    required property AppSettings settings
    required property VoiceTabState voiceTab
    required property QtObject voiceActions
    required property VolumeModel volume
    required property HistoryModel history
    objectName: "classicVoiceView"

    readonly property bool expanded: voiceTab.isPTTExpanded
    // Leaving the tab closes the popovers (so the volume polling stops too),
    // the menus and the report sheet: none comes back open with the tab.
    Component.onDestruction: voiceTab.screenClosed()

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0
        z: 2

        // ---- multi-select toolbar
        Rectangle {
            objectName: "multiSelectToolbar"
            visible: screen.history.isMultiSelectMode
            Layout.fillWidth: true
            implicitHeight: 48
            color: "white"
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                Text {
                    objectName: "cancelMultiSelect"
                    text: "取消"; textFormat: Text.PlainText; font.pixelSize: 16; color: VoiceUi.tint("blue")
                    MouseArea { anchors.fill: parent; onClicked: voiceTab.cancelMultiSelect() }
                }
                Item { Layout.fillWidth: true }
                Text { objectName: "selectionCount"; text: voiceTab.selectionCountText; textFormat: Text.PlainText; font.pixelSize: 15 }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "deleteSelected"
                    enabled: voiceTab.deleteSelectedEnabled
                    text: "删除"; textFormat: Text.PlainText; font.pixelSize: 16
                    color: enabled ? VoiceUi.tint("red") : VoiceUi.tint("gray")
                    MouseArea { anchors.fill: parent; enabled: parent.enabled; onClicked: voiceTab.deleteSelected() }
                }
            }
        }

        // ---- the keyring's notice
        KeyringNotice {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: visible ? 8 : 0
            text: voiceTab.notice
            onDismissed: voiceTab.dismissNotice()
        }

        // ---- speaker indicator
        Column {
            objectName: "speakerIndicator"
            visible: vm.currentSpeaker.length > 0
            Layout.fillWidth: true
            topPadding: 8
            bottomPadding: 8
            spacing: 4
            SpeakingStatusBar {
                objectName: "speakingBar"
                x: 16
                width: parent.width - 32
                speaker: vm.currentSpeaker
                level: vm.volumeLevel
                isOpus: voiceTab.receiveIsOpus
                dmrID: voiceTab.speakerDmrID
                style: VoiceUi.spectrumStyleFor(settings.spectrumStyle)
            }
            Text {
                objectName: "caption"
                visible: voiceTab.captionVisible
                x: 16
                width: parent.width - 32
                text: screen.history.currentTranscription
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: Colors.secondary
                leftPadding: 16; rightPadding: 16; topPadding: 6; bottomPadding: 6
                Rectangle { anchors.fill: parent; z: -1; radius: 12; color: VoiceUi.tint("systemGray6") }
            }
        }

        // ---- history
        VoiceHistoryList {
            id: historyList
            history: screen.history
            voiceTab: screen.voiceTab
            Layout.fillWidth: true
            Layout.fillHeight: true
            menuLayer: menuLayer
            screenWidth: screen.width
        }

        // ---- talk area
        Item {
            objectName: "talkArea"
            visible: !screen.history.isMultiSelectMode
            Layout.fillWidth: true
            implicitHeight: talkColumn.implicitHeight + 20
            z: 3
            Column {
                id: talkColumn
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: parent.top
                anchors.topMargin: 10
                spacing: 8
                Row {
                    id: talkRow
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 12
                    CompactControlButton {
                        id: speakerButton
                        objectName: "speakerVolumeButton"
                        anchors.verticalCenter: parent.verticalCenter
                        icon: "speaker.wave.2.fill"; value: screen.volume.speakerVolume; color: VoiceUi.tint("blue")
                        z: voiceTab.showSpeakerSlider ? 10 : 0
                        opacity: screen.expanded ? 0 : 1
                        scale: screen.expanded ? 0.8 : 1
                        Behavior on opacity { NumberAnimation { duration: 250 } }
                        Behavior on scale { NumberAnimation { duration: 250 } }
                        onTapped: voiceTab.toggleSpeakerSlider()
                        CompactVolumePopover {
                            id: speakerPopover
                            objectName: "speakerPopover"
                            anchors.horizontalCenter: parent.horizontalCenter
                            // Top-aligned with its button, then lifted above it.
                            y: -155
                            presented: voiceTab.showSpeakerSlider
                            value: screen.volume.speakerVolume; icon: "speaker.wave.2.fill"; color: VoiceUi.tint("blue")
                            onMoved: (v) => voiceTab.setSpeakerVolume(v)
                        }
                    }
                    CompactControlButton {
                        id: micButton
                        objectName: "micVolumeButton"
                        anchors.verticalCenter: parent.verticalCenter
                        icon: "mic.fill"; value: screen.volume.micVolume; color: VoiceUi.tint("orange")
                        z: voiceTab.showMicSlider ? 10 : 0
                        opacity: screen.expanded ? 0 : 1
                        scale: screen.expanded ? 0.8 : 1
                        Behavior on opacity { NumberAnimation { duration: 250 } }
                        Behavior on scale { NumberAnimation { duration: 250 } }
                        onTapped: voiceTab.toggleMicSlider()
                        CompactVolumePopover {
                            id: micPopover
                            objectName: "micPopover"
                            anchors.horizontalCenter: parent.horizontalCenter
                            // Top-aligned with its button, then lifted above it.
                            y: -155
                            presented: voiceTab.showMicSlider
                            value: screen.volume.micVolume; icon: "mic.fill"; color: VoiceUi.tint("orange")
                            onMoved: (v) => voiceTab.setMicVolume(v)
                        }
                    }
                    CompactPTTButton {
                        id: talkButton
                        objectName: "talkButton"
                        anchors.verticalCenter: parent.verticalCenter
                        talking: vm.isTalking
                        connected: vm.isConnected
                        hasSpeaker: vm.currentSpeaker.length > 0
                        opusReceive: voiceTab.receiveIsOpus
                        level: vm.volumeLevel
                        effectType: settings.effectType
                        // Grows upward from its bottom edge over the history.
                        transform: Scale {
                            origin.x: talkButton.width / 2
                            origin.y: talkButton.height
                            xScale: screen.expanded ? 2 : 1
                            yScale: screen.expanded ? 2 : 1
                            Behavior on xScale { NumberAnimation { duration: 300; easing.type: Easing.OutBack } }
                            Behavior on yScale { NumberAnimation { duration: 300; easing.type: Easing.OutBack } }
                        }
                        Connections {
                            target: talkButton.controller
                            function onTalkStartRequested() { voiceActions.startTalking() }
                            function onTalkStopRequested() { voiceActions.stopTalking() }
                        }
                    }
                    CompactCodecButton {
                        objectName: "codecButton"
                        anchors.verticalCenter: parent.verticalCenter
                        useOpus: vm.txCodec === "opus"
                        isTalking: vm.isTalking
                        isConferenceMode: voiceTab.isConferenceMode
                        opacity: screen.expanded ? 0 : 1
                        scale: screen.expanded ? 0.8 : 1
                        Behavior on opacity { NumberAnimation { duration: 250 } }
                        Behavior on scale { NumberAnimation { duration: 250 } }
                        onTapped: voiceTab.switchCodec()
                    }
                    Item {
                        objectName: "captionsButton"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 44; height: 40
                        opacity: screen.expanded ? 0 : 1
                        scale: screen.expanded ? 0.8 : 1
                        Behavior on opacity { NumberAnimation { duration: 250 } }
                        Behavior on scale { NumberAnimation { duration: 250 } }
                        Rectangle {
                            anchors.fill: parent
                            radius: 8
                            color: voiceTab.captionsOn ? VoiceUi.tint("green", 0.15) : VoiceUi.tint("systemGray5")
                        }
                        VoiceSymbol {
                            anchors.centerIn: parent
                            name: voiceTab.captionsOn ? "captions.bubble.fill" : "captions.bubble"
                            size: 16
                            color: voiceTab.captionsOn ? VoiceUi.tint("green") : VoiceUi.tint("gray")
                        }
                        MouseArea { anchors.fill: parent; onClicked: voiceTab.toggleCaptions() }
                    }
                }
                Item {
                    objectName: "statusLine"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: statusRow.width
                    height: 16
                    opacity: screen.expanded ? 0 : 1
                    Behavior on opacity { NumberAnimation { duration: 200 } }
                    readonly property string form: VoiceUi.statusLine(vm.isTalking, vm.currentSpeaker.length > 0)
                    Row {
                        id: statusRow
                        spacing: 4
                        Text {
                            objectName: "statusText"
                            visible: parent.parent.form !== "none"
                            text: parent.parent.form === "talking" ? "点击或松开 结束" : VoiceUi.idleStatusText(vm.isConnected)
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: parent.parent.form === "talking" ? VoiceUi.tint("red") : VoiceUi.tint("gray")
                        }
                        Text {
                            objectName: "talkClock"
                            visible: parent.parent.form === "talking"
                            text: VoiceUi.talkClockText(vm.talkingDuration)
                            textFormat: Text.PlainText
                            font.pixelSize: 12; font.weight: Font.Medium; font.family: "monospace"
                            color: VoiceUi.tint("red")
                        }
                    }
                }
                Text {
                    objectName: "errorLine"
                    anchors.horizontalCenter: parent.horizontalCenter
                    // A long error wraps within the window instead of widening the talk area.
                    width: Math.min(implicitWidth, screen.width - 32)
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    visible: voiceTab.errorLine.length > 0
                    text: voiceTab.errorLine
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: VoiceUi.tint("red")
                    MouseArea { anchors.fill: parent; onClicked: voiceTab.dismissError() }
                }
            }
        }

        // ---- message input
        Rectangle {
            objectName: "messageInput"
            visible: !screen.history.isMultiSelectMode
            Layout.fillWidth: true
            implicitHeight: 44 + 24
            color: "white"
            RowLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 12
                TextField {
                    id: field
                    objectName: "messageField"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    placeholderText: "输入消息..."
                    text: voiceTab.messageText
                    onTextEdited: voiceTab.messageText = text
                    onAccepted: voiceTab.sendMessage()
                    leftPadding: 16; rightPadding: 16
                    background: Rectangle { radius: 20; color: VoiceUi.tint("systemGray6") }
                }
                Rectangle {
                    objectName: "sendButton"
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                    radius: 22
                    enabled: voiceTab.sendEnabled
                    color: enabled ? VoiceUi.tint("blue") : VoiceUi.tint("gray")
                    VoiceSymbol { anchors.centerIn: parent; name: "paperplane.fill"; size: 20; color: "white" }
                    MouseArea { anchors.fill: parent; enabled: parent.enabled; onClicked: voiceTab.sendMessage() }
                }
            }
        }
    }

    Rectangle { anchors.fill: parent; z: 0; color: Colors.systemGroupedBackground }

    // ---- expand button over the column's bottom-trailing corner
    Rectangle {
        objectName: "expandButton"
        z: 4
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 120
        width: 34; height: 34; radius: 17
        color: Qt.rgba(0, 0, 0, 0.4)
        VoiceSymbol {
            anchors.centerIn: parent
            name: screen.expanded ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right"
            size: 14
            color: Qt.rgba(1, 1, 1, 0.9)
        }
        MouseArea { anchors.fill: parent; onClicked: voiceTab.toggleExpanded() }
    }

    // ---- a tap outside an open popover closes both; the popovers and
    // their two buttons stay usable
    MouseArea {
        id: dismissLayer
        objectName: "popoverDismissLayer"
        anchors.fill: parent
        z: 3
        visible: voiceTab.showSpeakerSlider || voiceTab.showMicSlider
        function over(item, m) { return item.visible && item.contains(item.mapFromItem(dismissLayer, m.x, m.y)) }
        onPressed: (m) => {
            if (over(speakerPopover, m) || over(micPopover, m) || over(speakerButton, m) || over(micButton, m)) {
                m.accepted = false
            } else if (over(talkButton, m)) {
                // A press on the talk button always talks.
                voiceTab.dismissPopovers()
                m.accepted = false
            }
        }
        onClicked: voiceTab.dismissPopovers()
    }

    // ---- long-press menus, placed in this layer's coordinates
    Item {
        id: menuLayer
        objectName: "menuLayer"
        anchors.fill: parent
        z: 5
        // An opened menu takes the keyboard, so Escape closes it.
        Keys.onEscapePressed: voiceTab.closeMenus()
        Connections {
            target: screen.voiceTab
            function onMenusChanged() { if (screen.voiceTab.anyMenuOpen) menuLayer.forceActiveFocus() }
        }
        // A press of any button anywhere outside the menus closes them and
        // goes on to what lies under it: a press on the talk button talks,
        // one on another bubble is that bubble's.
        MouseArea {
            objectName: "menuBackdrop"
            anchors.fill: parent
            visible: voiceTab.anyMenuOpen
            acceptedButtons: Qt.AllButtons
            onPressed: (m) => {
                voiceTab.closeMenus()
                m.accepted = false
            }
        }
        VoiceContextMenu {
            objectName: "recordMenu"
            visible: voiceTab.recordMenuOpen
            bubble: voiceTab.contextMenuBubble
            viewport: voiceTab.contextMenuViewport
            takesPress: () => voiceTab.menuTakesPress()
            isSelfMessage: voiceTab.recordMenuIsSelf
            isBlocked: voiceTab.recordMenuIsBlocked
            onMultiSelect: voiceTab.menuMultiSelect(true)
            onRemove: voiceTab.menuDelete(true)
            onReport: voiceTab.menuReport(true)
            onBlock: voiceTab.menuBlock(true)
        }
        VoiceContextMenu {
            objectName: "textMenu"
            visible: voiceTab.textMenuOpen
            bubble: voiceTab.contextMenuBubble
            viewport: voiceTab.contextMenuViewport
            takesPress: () => voiceTab.menuTakesPress()
            isSelfMessage: voiceTab.textMenuIsSelf
            isBlocked: voiceTab.textMenuIsBlocked
            onMultiSelect: voiceTab.menuMultiSelect(false)
            onRemove: voiceTab.menuDelete(false)
            onReport: voiceTab.menuReport(false)
            onBlock: voiceTab.menuBlock(false)
        }
    }

    // ---- the whole text of a row whose bubble shows only its first lines
    FullTextSheet {
        parent: screen
        shown: voiceTab.fullTextShown
        station: voiceTab.fullTextStation
        time: voiceTab.fullTextTime
        content: voiceTab.fullTextContent
        onClosed: voiceTab.closeFullText()
    }

    // ---- the report sheet: the settings screens' form where the app put it
    readonly property bool hasReportForm: voiceTab.reportSheetSource.toString() !== ""
    Loader {
        id: reportLoader
        objectName: "reportSheetLoader"
        readonly property bool shown: voiceTab.reportSheetShown && screen.hasReportForm
        onShownChanged: {
            if (!shown) {
                source = ""
                return
            }
            const properties = Object.assign({}, voiceTab.reportSheetProperties)
            properties.callsign = voiceTab.reportCallsign
            setSource(voiceTab.reportSheetSource, properties)
        }
        onLoaded: item.open()
        Connections {
            target: reportLoader.item
            ignoreUnknownSignals: true
            function onClosed() { voiceTab.dismissReport() }
        }
    }
    Popup {
        objectName: "reportSheet"
        parent: screen
        visible: voiceTab.reportSheetShown && !screen.hasReportForm
        anchors.centerIn: parent
        width: Math.min(screen.width - 32, 360)
        modal: true
        // Takes the keyboard when it opens, so Escape closes it.
        focus: true
        onClosed: voiceTab.dismissReport()
        contentItem: Column {
            spacing: 12
            Text { text: "举报用户"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold }
            Text { objectName: "reportCallsign"; text: voiceTab.shownReportCallsign; textFormat: Text.PlainText; font.pixelSize: 15 }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Screens
import Veltrano.Style
import Veltrano.Groups
import Veltrano.History
import Veltrano.Voice
import Veltrano.Volume

// The radio-style voice screen: status ring, mini history and control
// panel over the view model (the talk session), the groups, the history and
// the volumes. Every decision is the controller's; the app's RadioVoiceHost
// gives it the actions and the clock.
Item {
    id: screen

    required property QtObject vm
    required property GroupsModel groups
    required property HistoryModel history
    required property AppSettings settings
    required property RadioVoiceHost host
    required property VolumeModel volume

    readonly property QtObject viewModel: vm
    readonly property string effectType: settings.effectType
    readonly property alias controller: ctl

    readonly property string radioState: ctl.radioState(viewModel.isTalking, viewModel.hasCurrentSpeaker)
    readonly property bool transmitting: ctl.transmitting(radioState)
    readonly property string receiveCodec: viewModel.receiveCodec
    readonly property string dmrId: viewModel.currentSpeakerDmrID
    readonly property color codecColor: ctl.codecColor(receiveCodec)
    readonly property color secondaryText: Qt.rgba(60 / 255, 60 / 255, 67 / 255, 0.6)

    function withAlpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    RadioVoiceController {
        id: ctl
        host: screen.host
        connected: screen.viewModel.isConnected
    }

    // The level meter lights in the frames of the ring and the talk
    // button's effect, which follow the level at the same cadence, rather
    // than in a frame of its own for each level that arrives.
    // (The window's visibility is read on the screen: the clock is no item,
    // and an object that is no item has no window to read it from.)
    readonly property bool onScreen: visible && Window.visibility !== Window.Minimized
                                     && Window.visibility !== Window.Hidden
    FrameClock {
        id: levelClock
        running: screen.radioState !== "idle" && screen.onScreen
        // The meter is hidden while idle; hidden, it follows nothing.
        input: running ? screen.viewModel.volumeLevel : 0
    }
    Component.onCompleted: ctl.shown()

    Connections {
        target: Qt.inputMethod
        function onKeyboardRectangleChanged() { ctl.keyboardChanged(Qt.inputMethod.visible, Qt.inputMethod.keyboardRectangle) }
        function onVisibleChanged() { ctl.keyboardChanged(Qt.inputMethod.visible, Qt.inputMethod.keyboardRectangle) }
    }

    component Glyph: Text {
        property string name
        property real size: 16
        text: Symbols.glyph(name)
        textFormat: Text.PlainText
        font.family: Symbols.fontFamily
        font.pixelSize: size
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignHCenter
    }

    component Chip: Rectangle {
        id: chip
        default property alias content: chipRow.data
        property bool tappable: false
        signal tapped()
        implicitWidth: chipRow.implicitWidth + 20
        implicitHeight: chipRow.implicitHeight + 6
        radius: 10
        RowLayout { id: chipRow; anchors.centerIn: parent; spacing: 4 }
        MouseArea { anchors.fill: parent; enabled: chip.tappable; onClicked: chip.tapped() }
    }

    component LevelBars: Item {
        id: bars
        property real level: 0
        property color color: "red"
        property int barCount: 8
        Row {
            anchors.fill: parent
            spacing: 2
            Repeater {
                model: barCount
                Item {
                    readonly property bool lit: ctl.barLit(bars.level, index, bars.barCount)
                    width: (bars.width - 2 * (bars.barCount - 1)) / bars.barCount
                    height: bars.height
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: lit ? 12 : 6
                        radius: 1.5
                        // Steps with the level, as a meter's lights do,
                        // rather than animating between its values.
                        color: parent.lit ? bars.color : screen.withAlpha(bars.color, 0.15)
                    }
                }
            }
        }
    }

    // Round icon button beside the talk button, with its volume card.
    component SideButton: Item {
        id: side
        property string icon
        property color tint
        property bool active: false
        property bool popoverShown: false
        property real value: 0
        property string popoverIcon
        signal tapped()
        signal dragged(real y, real height)
        implicitWidth: 44
        implicitHeight: 44
        z: popoverShown ? 10 : 0

        Rectangle {
            anchors.fill: parent
            radius: 22
            color: screen.withAlpha(side.tint, side.active ? 0.2 : 0.1)
        }
        Glyph { anchors.centerIn: parent; name: side.icon; size: 18; color: side.tint }
        MouseArea { anchors.fill: parent; onClicked: side.tapped() }

        Rectangle {
            objectName: side.objectName + "Popover"
            visible: opacity > 0
            opacity: side.popoverShown ? 1 : 0
            scale: side.popoverShown ? 1 : 0.6
            Behavior on opacity { NumberAnimation { duration: 200 } }
            Behavior on scale { SpringAnimation { spring: 4; damping: 0.7 } }
            width: card.implicitWidth + 20
            height: card.implicitHeight + 20
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 54
            radius: 14
            color: "white"
            border.color: Qt.rgba(0, 0, 0, 0.08)
            // A tap on the card itself does nothing (and closes nothing).
            MouseArea { anchors.fill: parent }
            ColumnLayout {
                id: card
                anchors.centerIn: parent
                spacing: 6
                Text {
                    objectName: side.objectName + "Number"
                    Layout.alignment: Qt.AlignHCenter
                    text: ctl.volumeText(side.value)
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.bold: true
                    font.family: "monospace"
                    color: side.tint
                }
                Item {
                    id: track
                    objectName: side.objectName + "Track"
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 32
                    implicitHeight: 90
                    clip: true
                    Rectangle { anchors.fill: parent; radius: 6; color: ctl.tint("systemGray5", 1) }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: parent.height * Math.max(side.value, 0)
                        radius: 6
                        color: side.tint
                    }
                    MouseArea {
                        anchors.fill: parent
                        preventStealing: true
                        onPressed: (mouse) => side.dragged(mouse.y, track.height)
                        onPositionChanged: (mouse) => side.dragged(mouse.y, track.height)
                    }
                }
                Glyph { Layout.alignment: Qt.AlignHCenter; name: side.popoverIcon; size: 14; color: side.tint }
            }
        }
    }

    Item {
        id: body
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: parent.bottom }
        anchors.bottomMargin: ctl.keyboardLift
        Behavior on anchors.bottomMargin { NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }

        Rectangle { anchors.fill: parent; color: Colors.systemGroupedBackground }

        // Closes both popovers on a tap anywhere outside them.
        MouseArea {
            objectName: "radioDismissLayer"
            anchors.fill: parent
            z: 1
            enabled: ctl.showSpeakerSlider || ctl.showMicSlider
            onClicked: ctl.dismissPopovers()
        }

        ColumnLayout {
            id: bodyColumn
            anchors.fill: parent
            spacing: 0
            z: 2

            // How many cards the strip shows and how large the ring is, for
            // the height the body has.
            readonly property var fit: ctl.bodyLayout(miniHistory.cards.length, height, controlPanel.implicitHeight)

            // ---- centre: the status ring and what is under it
            Item {
                objectName: "radioCentre"
                Layout.fillWidth: true
                Layout.fillHeight: true

                ColumnLayout {
                    objectName: "radioCentreBlock"
                    anchors.centerIn: parent
                    spacing: 0
                    scale: bodyColumn.fit.centreScale

                    Item {
                        id: ring
                        objectName: "radioStatusRing"
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 260
                        implicitHeight: 260

                        // Ripples reach 154 from the centre and the glow 143,
                        // beyond the 260 frame: the ring says how large a
                        // canvas its effect needs, so that nothing is cut at
                        // the frame's edge and the idle breath stays small.
                        RadioRing {
                            anchors.centerIn: parent
                            width: canvasSize
                            height: canvasSize
                            radioState: screen.radioState
                            ringSize: 220
                            amplitude: screen.viewModel.volumeLevel
                            rxColor: screen.codecColor
                        }
                        readonly property var disc: ctl.disc(screen.radioState, screen.receiveCodec)
                        // The shadow and the disc change only with the state:
                        // kept as one picture, so the ripples' frames around
                        // them do not repaint their rotated gradient.
                        Item {
                            anchors.fill: parent
                            layer.enabled: true
                            Rectangle {
                                anchors.centerIn: parent
                                anchors.verticalCenterOffset: ring.disc.shadowY
                                width: 180 + ring.disc.shadowRadius
                                height: width
                                radius: width / 2
                                color: ring.disc.shadow
                                opacity: 0.5
                            }
                            Rectangle {
                                anchors.centerIn: parent
                                width: 180
                                height: 180
                                radius: 90
                                gradient: Gradient {
                                    orientation: Gradient.Vertical
                                    GradientStop {
                                        position: 0; color: ring.disc.top
                                        Behavior on color { ColorAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                                    }
                                    GradientStop {
                                        position: 1; color: ring.disc.bottom
                                        Behavior on color { ColorAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                                    }
                                }
                                rotation: -45
                            }
                        }

                        // The centre block.
                        ColumnLayout {
                            id: centre
                            anchors.centerIn: parent
                            width: 160
                            spacing: screen.radioState === "idle" ? 8 : 4

                            Glyph {
                                visible: screen.radioState === "idle"
                                Layout.alignment: Qt.AlignHCenter
                                name: "headphones"
                                size: 36
                                color: screen.withAlpha(Colors.blue, 0.5)
                            }
                            Text {
                                visible: screen.radioState === "idle"
                                Layout.alignment: Qt.AlignHCenter
                                text: "等待通话"
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                color: screen.secondaryText
                            }

                            readonly property color stateColor: screen.radioState === "txOnly" ? Colors.red : screen.codecColor
                            RowLayout {
                                visible: screen.radioState !== "idle"
                                Layout.alignment: Qt.AlignHCenter
                                spacing: 4
                                Rectangle { width: 6; height: 6; radius: 3; color: centre.stateColor }
                                Text {
                                    objectName: "radioCentreStatus"
                                    text: screen.radioState === "txOnly" ? "正在发送" : "正在接收"
                                    textFormat: Text.PlainText
                                    font.pixelSize: 11
                                    font.weight: Font.DemiBold
                                    color: centre.stateColor
                                }
                            }
                            FittedName {
                                objectName: "radioCentreName"
                                visible: screen.radioState !== "idle"
                                Layout.alignment: Qt.AlignHCenter
                                Layout.maximumWidth: 160
                                name: screen.radioState === "txOnly"
                                      ? ctl.ownStation(screen.viewModel.callSign, screen.viewModel.ssid)
                                      : ctl.speakerName(screen.viewModel.currentSpeaker)
                                font.family: "monospace"
                                font.bold: true
                                font.pixelSize: screen.radioState === "rxOnly" ? 26 : 22
                                fontSizeMode: Text.HorizontalFit
                                minimumPixelSize: Math.round(font.pixelSize * 0.7)
                                horizontalAlignment: Text.AlignHCenter
                                color: centre.stateColor
                            }
                            Text {
                                readonly property string line: ctl.dmrLine(screen.dmrId)
                                visible: screen.radioState !== "idle" && screen.radioState !== "txOnly" && line !== ""
                                Layout.alignment: Qt.AlignHCenter
                                text: line
                                textFormat: Text.PlainText
                                font.family: "monospace"
                                font.pixelSize: 12
                                color: screen.secondaryText
                            }
                            Rectangle {
                                visible: screen.radioState !== "idle"
                                Layout.alignment: Qt.AlignHCenter
                                Layout.topMargin: 2
                                implicitWidth: pill.implicitWidth + 16
                                implicitHeight: pill.implicitHeight + 4
                                radius: 6
                                color: screen.withAlpha(centre.stateColor, 0.8)
                                Text {
                                    id: pill
                                    anchors.centerIn: parent
                                    text: ctl.codecPill(screen.radioState === "txOnly" ? screen.viewModel.txCodec : screen.receiveCodec)
                                    textFormat: Text.PlainText
                                    font.family: "monospace"
                                    font.pixelSize: 10
                                    font.weight: Font.DemiBold
                                    color: "white"
                                }
                            }
                            LevelBars {
                                visible: screen.radioState !== "idle"
                                Layout.alignment: Qt.AlignHCenter
                                Layout.topMargin: 4
                                implicitWidth: 80
                                implicitHeight: 14
                                level: levelClock.sampled
                                color: centre.stateColor
                            }
                        }
                    }

                    // ---- the info stack under the ring
                    ColumnLayout {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 8
                        Layout.preferredHeight: 60
                        spacing: 4

                        ColumnLayout {
                            visible: screen.radioState === "txOnly"
                            Layout.alignment: Qt.AlignHCenter
                            spacing: 2
                            Text {
                                objectName: "radioTalkClock"
                                Layout.alignment: Qt.AlignHCenter
                                text: ctl.talkClock(screen.viewModel.talkingDuration)
                                textFormat: Text.PlainText
                                font.family: "monospace"
                                font.pixelSize: 22
                                font.bold: true
                                color: Colors.red
                            }
                            Text {
                                Layout.alignment: Qt.AlignHCenter
                                text: "通话时长"
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                color: screen.secondaryText
                            }
                        }
                        Rectangle {
                            objectName: "radioDuplexBadge"
                            visible: screen.radioState === "fullDuplex"
                            Layout.alignment: Qt.AlignHCenter
                            implicitWidth: badge.implicitWidth + 28
                            implicitHeight: badge.implicitHeight + 12
                            radius: 14
                            color: screen.withAlpha(Colors.red, 0.08)
                            RowLayout {
                                id: badge
                                anchors.centerIn: parent
                                spacing: 6
                                Rectangle { width: 6; height: 6; radius: 3; color: Colors.red }
                                Text { text: "正在发送"; textFormat: Text.PlainText; font.pixelSize: 12; font.weight: Font.Medium; color: Colors.red }
                                Text {
                                    text: ctl.talkClock(screen.viewModel.talkingDuration)
                                    textFormat: Text.PlainText
                                    font.family: "monospace"
                                    font.pixelSize: 12
                                    font.weight: Font.Medium
                                    color: Colors.red
                                }
                            }
                        }
                        Rectangle {
                            objectName: "radioCaption"
                            visible: ctl.captionVisible(screen.viewModel.speechRecognitionEnabled,
                                                        screen.history.currentTranscription,
                                                        screen.viewModel.hasCurrentSpeaker)
                            Layout.alignment: Qt.AlignHCenter
                            Layout.maximumWidth: screen.width - 32
                            implicitWidth: caption.implicitWidth + 40
                            implicitHeight: caption.implicitHeight + 16
                            radius: 16
                            color: Colors.systemGray6
                            Text {
                                id: caption
                                anchors.centerIn: parent
                                width: Math.min(implicitWidth, screen.width - 72)
                                text: screen.history.currentTranscription
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 14
                                color: screen.secondaryText
                            }
                        }
                    }
                }
            }

            // ---- the mini history
            Item {
                id: miniHistory
                objectName: "radioMiniHistory"
                readonly property var cards: ctl.miniHistory(screen.history.recentCallHistory,
                                                             screen.history.recentTextMessages)
                visible: bodyColumn.fit.stripHeight > 0
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: visible ? bodyColumn.fit.bottomMargin : 0
                Layout.preferredHeight: bodyColumn.fit.stripHeight

                Text {
                    objectName: "radioMiniHistoryEmpty"
                    anchors.fill: parent
                    visible: parent.cards.length === 0
                    text: "暂无通话记录"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: screen.secondaryText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                ListView {
                    objectName: "radioMiniHistoryList"
                    anchors.fill: parent
                    visible: parent.cards.length > 0
                    clip: true
                    spacing: bodyColumn.fit.cardSpacing
                    boundsBehavior: Flickable.StopAtBounds
                    model: parent.cards
                    delegate: Rectangle {
                        id: card
                        required property var modelData
                        objectName: "radioCard_" + modelData.id
                        width: ListView.view.width
                        height: bodyColumn.fit.cardHeight
                        radius: 10
                        color: "white"
                        // A text card that leaves part of its text out shows
                        // it whole; a call's card plays from its button.
                        MouseArea {
                            anchors.fill: parent
                            onClicked: ctl.tapCard(card.modelData, cardText.truncated)
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 14
                            anchors.rightMargin: 14
                            spacing: 10
                            Rectangle {
                                visible: modelData.isVoice
                                width: 8; height: 8; radius: 4
                                color: modelData.isOpus ? ctl.tint("purple", 1) : ctl.tint("green", 1)
                            }
                            Glyph { visible: !modelData.isVoice; name: "text.bubble.fill"; size: 10; color: Colors.blue }
                            FittedName {
                                name: modelData.name
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                color: Colors.primary
                                Layout.maximumWidth: 140
                            }
                            // One line, elided, nothing drawn outside the card.
                            Text {
                                id: cardText
                                objectName: "radioCardText"
                                visible: !modelData.isVoice
                                text: modelData.content
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                color: screen.secondaryText
                                maximumLineCount: 1
                                elide: Text.ElideRight
                                clip: true
                                Layout.fillWidth: true
                            }
                            Item { visible: modelData.isVoice; Layout.fillWidth: true }
                            Text {
                                visible: modelData.isVoice
                                text: modelData.durationText
                                textFormat: Text.PlainText
                                font.family: "monospace"
                                font.pixelSize: 13
                                color: screen.secondaryText
                            }
                            Text {
                                text: modelData.timeText
                                textFormat: Text.PlainText
                                font.pixelSize: 11
                                color: screen.secondaryText
                            }
                            Rectangle {
                                visible: modelData.isVoice
                                objectName: "radioPlay_" + modelData.id
                                width: 28; height: 28; radius: 14
                                color: screen.withAlpha(Colors.blue, 0.1)
                                Glyph {
                                    objectName: "radioPlayIcon"
                                    anchors.centerIn: parent
                                    name: screen.history.playingRecordId === modelData.id ? "stop.fill" : "play.fill"
                                    size: 12
                                    color: Colors.blue
                                }
                                MouseArea { anchors.fill: parent; onClicked: ctl.playRecord(modelData.id) }
                            }
                        }
                    }
                }
            }

            // ---- the control panel
            Item {
                id: controlPanel
                objectName: "radioControlPanel"
                Layout.fillWidth: true
                implicitHeight: panel.implicitHeight + 12

                Rectangle {
                    // The panel's shadow falls upward onto the strip.
                    anchors { left: parent.left; right: parent.right; bottom: parent.top }
                    anchors.bottomMargin: -12
                    height: 14
                    gradient: Gradient {
                        GradientStop { position: 0; color: "transparent" }
                        GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.05) }
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 24
                    color: "white"
                }

                ColumnLayout {
                    id: panel
                    anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 12 }
                    spacing: 6

                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 24

                        SideButton {
                            objectName: "radioSpeakerButton"
                            icon: ctl.speakerIcon(screen.volume.speakerVolume)
                            tint: Colors.blue
                            active: ctl.showSpeakerSlider
                            popoverShown: ctl.showSpeakerSlider
                            value: screen.volume.speakerVolume
                            popoverIcon: "speaker.wave.2.fill"
                            onTapped: ctl.toggleSpeakerSlider()
                            onDragged: (y, h) => ctl.dragSpeakerSlider(y, h)
                        }
                        Item {
                            implicitWidth: 80
                            implicitHeight: 80
                            CompactPTTButton {
                                id: talkButton
                                objectName: "radioTalkButton"
                                anchors.centerIn: parent
                                width: 76
                                height: 76
                                scale: 80 / 70
                                talking: screen.viewModel.isTalking
                                connected: screen.viewModel.isConnected
                                hasSpeaker: screen.viewModel.hasCurrentSpeaker
                                opusReceive: screen.receiveCodec === "opus"
                                level: screen.viewModel.volumeLevel
                                effectType: screen.effectType
                                Connections {
                                    target: talkButton.controller
                                    function onTalkStartRequested() { ctl.talkStart() }
                                    function onTalkStopRequested() { ctl.talkStop() }
                                }
                            }
                        }
                        SideButton {
                            objectName: "radioMicButton"
                            icon: ctl.micIcon(screen.volume.micVolume)
                            tint: Colors.orange
                            active: ctl.showMicSlider
                            popoverShown: ctl.showMicSlider
                            value: screen.volume.micVolume
                            popoverIcon: "mic.fill"
                            onTapped: ctl.toggleMicSlider()
                            onDragged: (y, h) => ctl.dragMicSlider(y, h)
                        }
                    }

                    Text {
                        objectName: "radioStatusLine"
                        Layout.alignment: Qt.AlignHCenter
                        text: ctl.statusLine(screen.radioState, screen.viewModel.isConnected)
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: screen.transmitting ? Font.DemiBold : Font.Normal
                        color: screen.transmitting ? Colors.red : screen.secondaryText
                    }
                    Text {
                        objectName: "radioLinkNotice"
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        // Wraps within the panel: it never widens the control row.
                        Layout.preferredWidth: 0
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        visible: ctl.linkNotice !== ""
                        text: ctl.linkNotice
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: Colors.red
                    }
                    KeyringNotice {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        text: screen.viewModel.notice
                        onDismissed: screen.viewModel.dismissNotice()
                    }

                    // ---- status chips
                    RowLayout {
                        id: chips
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        spacing: 12

                        readonly property var connection: ctl.connectionChip(screen.viewModel.isConnected, screen.viewModel.isTalking)
                        readonly property var codec: ctl.codecToggle(screen.viewModel.txCodec, screen.groups.currentGroup,
                                                                     screen.viewModel.isTalking)
                        readonly property string online: ctl.onlineText(screen.groups.currentGroup)

                        Chip {
                            color: Colors.systemGray6
                            Rectangle { width: 6; height: 6; radius: 3; color: chips.connection.dot }
                            Text {
                                objectName: "radioConnectionChip"
                                text: chips.connection.text
                                textFormat: Text.PlainText
                                font.pixelSize: 11
                                color: screen.secondaryText
                            }
                        }
                        Chip {
                            id: codecChip
                            objectName: "radioCodecToggle"
                            readonly property var look: chips.codec
                            color: look.background
                            opacity: look.enabled ? 1 : 0.5
                            tappable: look.enabled
                            onTapped: ctl.tapCodec(screen.viewModel.txCodec, screen.groups.currentGroup,
                                                   screen.viewModel.isTalking)
                            Glyph { name: "arrow.triangle.2.circlepath"; size: 9; font.weight: Font.DemiBold; color: codecChip.look.color }
                            Text {
                                text: codecChip.look.label
                                textFormat: Text.PlainText
                                font.family: "monospace"
                                font.pixelSize: 11
                                font.weight: Font.Medium
                                color: codecChip.look.color
                            }
                        }
                        Chip {
                            visible: chips.online !== ""
                            color: Colors.systemGray6
                            Glyph { name: "person.2.fill"; size: 10; color: screen.secondaryText }
                            Text {
                                objectName: "radioOnlineChip"
                                text: chips.online
                                textFormat: Text.PlainText
                                font.pixelSize: 11
                                color: screen.secondaryText
                            }
                        }
                    }

                    // ---- message row
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.bottomMargin: 8
                        spacing: 12

                        TextField {
                            objectName: "radioMessageField"
                            Layout.fillWidth: true
                            placeholderText: "输入消息..."
                            text: ctl.messageText
                            onTextEdited: ctl.messageText = text
                            onAccepted: ctl.sendMessage()
                            leftPadding: 16
                            rightPadding: 16
                            topPadding: 10
                            bottomPadding: 10
                            font.pixelSize: 15
                            background: Rectangle { radius: 20; color: Colors.systemGray6 }
                        }
                        Rectangle {
                            objectName: "radioSendButton"
                            width: 44; height: 44; radius: 22
                            color: ctl.canSend ? Colors.blue : Colors.gray
                            Glyph { anchors.centerIn: parent; name: "paperplane.fill"; size: 20; color: "white" }
                            MouseArea { anchors.fill: parent; enabled: ctl.canSend; onClicked: ctl.sendMessage() }
                        }
                    }
                }
            }
        }
    }

    // ---- the whole text of a card that shows only part of it
    FullTextSheet {
        parent: screen
        shown: ctl.fullTextShown
        station: ctl.fullTextStation
        time: ctl.fullTextTime
        content: ctl.fullTextContent
        onClosed: ctl.closeFullText()
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Screens
import Veltrano.Voice
import Veltrano.Style

// The three appearance sheets of the settings screen: the talk effect
// ("effect"), the speaking bar's style ("spectrumStyle") and the voice
// screen's style ("voiceStyle"). A tapped row is stored at once; "完成"
// only closes the sheet.
Rectangle {
    id: picker
    required property AppSettings settings
    property string kind: "effect"
    signal done()

    readonly property string bound: kind === "effect" ? settings.effectType
                                  : kind === "spectrumStyle" ? settings.spectrumStyle : settings.voiceUIStyle
    readonly property int selectedRow: VoiceUi.selectedPickerRow(kind, bound)
    readonly property var rows: VoiceUi.pickerRows(kind)
    readonly property color accent: kind === "effect" ? VoiceUi.tint("purple")
                                  : kind === "spectrumStyle" ? VoiceUi.tint("green") : VoiceUi.tint("teal")
    property real previewLevel: 0.5

    function choose(raw) {
        if (kind === "effect") settings.effectType = raw
        else if (kind === "spectrumStyle") settings.spectrumStyle = raw
        else settings.voiceUIStyle = raw
    }

    color: Colors.systemGroupedBackground

    // Navigation bar.
    Item {
        id: navBar
        width: parent.width
        height: 48
        Text {
            anchors.centerIn: parent
            text: picker.kind === "effect" ? "PTT 效果样式" : picker.kind === "spectrumStyle" ? "接收频谱样式" : "通话界面风格"
            textFormat: Text.PlainText
            font.pixelSize: 17; font.weight: Font.DemiBold
        }
        Text {
            objectName: "pickerDone"
            anchors.right: parent.right; anchors.rightMargin: 16; anchors.verticalCenter: parent.verticalCenter
            text: "完成"; textFormat: Text.PlainText
            font.pixelSize: 17; font.weight: Font.DemiBold
            color: VoiceUi.tint("blue")
            MouseArea { anchors.fill: parent; onClicked: picker.done() }
        }
    }

    Flickable {
        anchors.top: navBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: body.height + 32
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: body
            y: 16
            x: 16
            width: parent.width - 32
            spacing: 24

            // ---- preview card (the effect and spectrum pickers)
            Rectangle {
                objectName: "previewCard"
                visible: picker.kind !== "voiceStyle"
                width: parent.width
                height: previewColumn.height + 40
                radius: 16
                color: "white"
                Column {
                    id: previewColumn
                    y: 20
                    width: parent.width
                    spacing: 12
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: "效果预览"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold; color: Colors.secondary }
                    Item {
                        visible: picker.kind === "effect"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 160; height: visible ? 160 : 0
                        Rectangle { anchors.fill: parent; radius: 80; color: VoiceUi.tint("gray", 0.1) }
                        PTTEffect {
                            objectName: "effectPreview"
                            anchors.centerIn: parent
                            width: 150; height: 150
                            running: picker.visible && picker.kind === "effect"
                            effectType: VoiceUi.previewed("effect", picker.bound)
                            amplitude: picker.previewLevel
                            color: VoiceUi.tint("red")
                        }
                        VoiceSymbol { anchors.centerIn: parent; name: "mic.fill"; size: 40; color: VoiceUi.tint("red", 0.8) }
                    }
                    SpeakingStatusBar {
                        objectName: "spectrumPreview"
                        visible: picker.kind === "spectrumStyle"
                        x: 16
                        width: parent.width - 32
                        preview: true
                        style: VoiceUi.previewed("spectrumStyle", picker.bound)
                        level: picker.previewLevel
                        baseColor: VoiceUi.tint("green")
                        speaker: "BG5ABC"
                    }
                    Column {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: parent.width - 80
                        spacing: 4
                        Text {
                            objectName: "levelText"
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: VoiceUi.simulatedLevelText(picker.previewLevel, picker.kind === "spectrumStyle")
                            textFormat: Text.PlainText; font.pixelSize: 12; color: Colors.secondary
                        }
                        Slider {
                            objectName: "levelSlider"
                            width: parent.width
                            from: 0; to: 1
                            value: picker.previewLevel
                            onMoved: picker.previewLevel = value
                        }
                    }
                }
            }

            // ---- choices
            Rectangle {
                width: parent.width
                height: choices.height
                radius: 16
                clip: true
                color: "white"
                Column {
                    id: choices
                    width: parent.width
                    Repeater {
                        model: picker.rows
                        delegate: Column {
                            width: choices.width
                            readonly property bool selected: index === picker.selectedRow
                            Item {
                                objectName: "pickerRow_" + modelData.raw
                                width: parent.width
                                height: 72
                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: 16
                                    anchors.rightMargin: 16
                                    spacing: 16
                                    Rectangle {
                                        width: 44; height: 44; radius: 22
                                        color: parent.parent.parent.selected ? picker.accent : VoiceUi.tint("gray", 0.15)
                                        Text {
                                            anchors.centerIn: parent
                                            text: modelData.glyph; textFormat: Text.PlainText
                                            font.family: "Material Icons"; font.pixelSize: 20
                                            color: parent.parent.parent.parent.selected ? "white" : VoiceUi.tint("gray")
                                        }
                                    }
                                    Column {
                                        Layout.fillWidth: true
                                        spacing: 2
                                        Text { text: modelData.title; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.Medium }
                                        Text { width: parent.width; text: modelData.description; textFormat: Text.PlainText; font.pixelSize: 13; color: Colors.secondary; elide: Text.ElideRight }
                                    }
                                    Text {
                                        objectName: "checkMark"
                                        visible: parent.parent.parent.selected
                                        text: VoiceUi.glyph("checkmark.circle.fill"); textFormat: Text.PlainText
                                        font.family: "Material Icons"; font.pixelSize: 24
                                        color: picker.accent
                                    }
                                }
                                MouseArea { anchors.fill: parent; onClicked: picker.choose(modelData.raw) }
                            }
                            Rectangle {
                                visible: index < picker.rows.length - 1
                                x: 76
                                width: parent.width - 76
                                height: 0.5
                                color: VoiceUi.tint("gray", 0.3)
                            }
                        }
                    }
                }
            }
        }
    }
}

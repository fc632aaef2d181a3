import QtQuick

// The talk tab: the classic screen, the radio-style screen, or nothing for
// the radio panel (shown full screen by the root view), by the stored style.
Item {
    id: tab
    objectName: "voiceTabView"
    readonly property string screenKind: VoiceUi.voiceScreenFor(settings.voiceUIStyle)

    Loader {
        id: classic
        anchors.fill: parent
        active: tab.screenKind === "classic"
        source: "qrc:/veltrano/voice/ClassicVoiceView.qml"
    }
    Loader {
        id: radio
        anchors.fill: parent
        active: tab.screenKind === "radio"
        source: "qrc:/veltrano/voice/RadioVoiceView.qml"
    }
    // Until the radio-style screen is part of the build, its name stands in.
    Text {
        visible: radio.active && radio.status === Loader.Error
        anchors.centerIn: parent
        text: "对讲模式"
        textFormat: Text.PlainText
        font.pixelSize: 20
        color: Colors.secondary
    }
}

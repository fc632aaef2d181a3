import QtQuick

// The talk tab's classic screen. The radio-style screen is loaded by the main
// content itself (it needs its own host), and the radio panel is shown full
// screen by the root view; for those this shows nothing.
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
}

import QtQuick
import Veltrano.Screens
import Veltrano.Voice
import Veltrano.History
import Veltrano.Volume

// The talk tab's classic screen. The radio-style screen is loaded by the main
// content itself (it needs its own host), and the radio panel is shown full
// screen by the root view; for those this shows nothing.
Item {
    id: tab
    required property QtObject vm
    required property AppSettings settings
    required property VoiceTabState voiceTab
    required property QtObject voiceActions
    required property VolumeModel volume
    required property HistoryModel history
    objectName: "voiceTabView"
    readonly property string screenKind: VoiceUi.voiceScreenFor(settings.voiceUIStyle)

    Loader {
        id: classic
        anchors.fill: parent
        active: tab.screenKind === "classic"
        sourceComponent: ClassicVoiceView {
            vm: tab.vm
            settings: tab.settings
            voiceTab: tab.voiceTab
            voiceActions: tab.voiceActions
            volume: tab.volume
            history: tab.history
        }
    }
}

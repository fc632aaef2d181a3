import QtQuick
import Veltrano.RadioPanel

// Where the shell puts the radio panel: a new panel over the app's source,
// with a session of its own, that goes with the slot.
Item {
    id: slot
    required property RadioPanelSource source
    signal exitRequested()
    RadioPanelScreen {
        anchors.fill: parent
        panel: RadioPanelModel { source: slot.source }
        onExitRequested: slot.exitRequested()
    }
}

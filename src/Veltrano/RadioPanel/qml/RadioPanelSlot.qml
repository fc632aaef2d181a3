import QtQuick
import Veltrano.RadioPanel

// Where the shell puts the radio panel: once the shell has handed over the
// app's panel source, a new panel with a session of its own is built; it
// goes with the slot.
Item {
    id: slot
    property QtObject source: null
    signal exitRequested()
    Loader {
        objectName: "radioPanelLoader"
        anchors.fill: parent
        active: slot.source !== null
        sourceComponent: RadioPanelScreen {
            panel: RadioPanelModel { source: slot.source }
            onExitRequested: slot.exitRequested()
        }
    }
}

import QtQuick
import QtQuick.Window

Window {
    id: window
    width: 390
    height: 844
    visible: true
    title: "Veltrano"
    color: Colors.systemGroupedBackground

    RootView { anchors.fill: parent }
}

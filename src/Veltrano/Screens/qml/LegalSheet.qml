import QtQuick
import QtQuick.Controls

// The legal pages come with the settings screens; until then the sheet
// names the page.
Popup {
    id: sheet
    property string title
    property bool shown: false
    parent: Overlay.overlay
    width: parent ? parent.width : 390
    height: parent ? parent.height : 844
    modal: true
    visible: shown
    Placeholder { anchors.fill: parent; title: sheet.title }
    Button { text: "完成"; anchors { top: parent.top; right: parent.right } onClicked: close() }
}

import QtQuick
import Veltrano.Screens
import Veltrano.Style

// The session's notice that the keyring did not keep the remembered login
// (or keeps it only once it is unlocked in its window), and the shell's
// that texts or call records cannot be saved,
// as every screen that shows one lays it out: the sentence wraps within the
// width its place gives it (it asks for none of its own, so it never widens
// a row), with a close control that dismisses it for the rest of the run.
Rectangle {
    id: notice
    // The view model's notice; nothing shows while it is empty.
    property string text
    signal dismissed()

    objectName: "keyringNotice"
    visible: text !== ""
    implicitWidth: 0
    implicitHeight: visible ? Math.max(sentence.implicitHeight + 16, 40) : 0
    radius: 10
    // Opaque: it sits on the light voice screens and on the rooms' dark backdrop alike.
    color: Qt.tint("white", Qt.rgba(Colors.orange.r, Colors.orange.g, Colors.orange.b, 0.14))
    border.width: 1
    border.color: Qt.rgba(Colors.orange.r, Colors.orange.g, Colors.orange.b, 0.35)

    Text {
        id: sentence
        objectName: "keyringNoticeText"
        anchors { left: parent.left; right: close.left; verticalCenter: parent.verticalCenter; leftMargin: 12 }
        text: notice.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: Colors.primary
    }
    Item {
        id: close
        objectName: "keyringNoticeClose"
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        width: 40
        Symbol {
            anchors.centerIn: parent
            name: "xmark.circle.fill"
            size: 18
            color: Colors.gray
        }
        MouseArea { anchors.fill: parent; onClicked: notice.dismissed() }
    }
}

import QtQuick
import QtQuick.Layouts
import Veltrano.Style

// One row of a settings card: the symbol, the title with an optional
// subtitle, then the trailing part (a chevron for rows that open something).
Item {
    id: row
    property string glyph
    property color iconColor: Colors.gray
    property string title
    property color titleColor: Colors.primary
    property string subtitle
    property bool chevron: false
    property bool separator: true
    property bool tappable: chevron
    default property alias trailing: trailingSlot.data
    signal clicked()

    Layout.fillWidth: true
    implicitHeight: Math.max(56, texts.implicitHeight + 24)

    MouseArea {
        anchors.fill: parent
        enabled: row.tappable
        onClicked: row.clicked()
    }
    RowLayout {
        anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
        spacing: 12
        SettingsGlyph {
            Layout.preferredWidth: 28
            visible: row.glyph !== ""
            glyph: row.glyph
            color: row.iconColor
        }
        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                color: row.titleColor
                font.pixelSize: 17
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                visible: row.subtitle !== ""
                text: row.subtitle
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Colors.gray
                wrapMode: Text.Wrap
            }
        }
        Item {
            id: trailingSlot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
        SettingsGlyph {
            visible: row.chevron
            glyph: Symbols.glyph("chevron.right")
            size: 18
            color: Colors.systemGray3
        }
    }
    Rectangle {
        visible: row.separator
        anchors { bottom: parent.bottom; left: parent.left; leftMargin: row.glyph !== "" ? 56 : 16; right: parent.right }
        height: 1
        color: Colors.systemGray6
    }
}

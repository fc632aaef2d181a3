import QtQuick
import QtQuick.Layouts
import Veltrano.Style

// A rounded card of a page; its children stack in a column.
Rectangle {
    id: card
    property real padding: 16
    property real spacing: 12
    default property alias content: column.data
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 2 * padding
    radius: 12
    color: Colors.systemBackground
    ColumnLayout {
        id: column
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        spacing: card.spacing
    }
}

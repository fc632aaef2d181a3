import QtQuick
import Veltrano.Style

// The scale bar: two ticks around the bar, and its text; the map gives both,
// the bar as long as the distance the text names.
Rectangle {
    id: scale
    required property string text
    required property real barWidth
    width: column.implicitWidth + 12
    height: column.implicitHeight + 12
    radius: 6
    color: Colors.rgba(1, 1, 1, 0.85)
    Column {
        id: column
        x: 6; y: 6
        spacing: 2
        Row {
            Rectangle { width: 2; height: 8; color: Colors.primary }
            Rectangle { objectName: "scaleBar"; width: scale.barWidth; height: 2; color: Colors.primary; anchors.verticalCenter: parent.verticalCenter }
            Rectangle { width: 2; height: 8; color: Colors.primary }
        }
        Text { objectName: "scaleText"; text: scale.text; textFormat: Text.PlainText; font.pixelSize: 10; color: Colors.primary }
    }
}

import QtQuick
import Veltrano.Style

// The band of callsign tags along the bottom of the map.
Column {
    id: strip
    required property var tags
    signal selected(string callsign)

    Rectangle { width: strip.width; height: 1; color: Colors.rgba(0.24, 0.24, 0.26, 0.2) }
    Rectangle {
        width: strip.width
        height: 60
        color: Colors.rgba(1, 1, 1, 0.95)
        ListView {
            objectName: "tagList"
            anchors.fill: parent
            anchors.leftMargin: 12; anchors.rightMargin: 12
            anchors.topMargin: 8; anchors.bottomMargin: 8
            orientation: ListView.Horizontal
            spacing: 8
            clip: true
            model: strip.tags
            delegate: Rectangle {
                id: tag
                required property var modelData
                readonly property bool sel: modelData.isSelected
                objectName: "tag_" + modelData.callsign
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                width: row.implicitWidth + 24
                height: row.implicitHeight + 16
                radius: 20
                color: sel ? Colors.blue : Colors.systemGray6
                gradient: sel ? selectedGradient : null
                border.width: modelData.isMe ? 2 : 0
                border.color: Colors.blue
                Gradient {
                    id: selectedGradient
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Colors.blue }
                    GradientStop { position: 1; color: Colors.rgba(0, 0.478, 1, 0.8) }
                }
                Row {
                    id: row
                    anchors.centerIn: parent
                    spacing: 6
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8; height: 8; radius: 4
                        color: tag.modelData.status === "online" ? Colors.green
                             : tag.modelData.status === "recent" ? Colors.named("yellow") : Colors.gray
                    }
                    Text {
                        objectName: "tagLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: tag.modelData.label
                        textFormat: Text.PlainText
                        font.pixelSize: 14
                        font.weight: tag.sel ? Font.Bold : Font.Medium
                        color: tag.sel ? "white" : Colors.primary
                    }
                    Row {
                        visible: tag.modelData.distance !== ""
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        MapSymbol {
                            objectName: "bearing_" + tag.modelData.callsign
                            visible: tag.modelData.hasBearing
                            name: "location.north.fill"; size: 10
                            rotation: tag.modelData.bearing
                            color: tag.sel ? Colors.rgba(1, 1, 1, 0.8) : Colors.secondary
                        }
                        Text {
                            text: tag.modelData.distance
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: tag.sel ? Colors.rgba(1, 1, 1, 0.8) : Colors.secondary
                        }
                    }
                    Text {
                        visible: !tag.modelData.isMe
                        anchors.verticalCenter: parent.verticalCenter
                        text: tag.modelData.age
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        color: tag.sel ? Colors.rgba(1, 1, 1, 0.6) : Colors.secondary
                    }
                }
                TapHandler { onTapped: strip.selected(tag.modelData.callsign) }
            }
        }
    }
}

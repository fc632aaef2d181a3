import QtQuick
import QtQuick.Layouts
import Veltrano.RadioPanel
import Veltrano.Style

// The bar meter: S-meter in receive, power and SWR in transmit.
Rectangle {
    id: meter
    objectName: "meterPanel"
    required property RadioPanelModel panel
    readonly property RadioPanelTheme theme: panel.theme
    implicitHeight: 96
    radius: 10
    color: theme.panelBg
    border.width: 1
    border.color: theme.separator

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Text {
                id: meterTitle
                text: meter.panel.meterTitle
                textFormat: Text.PlainText
                font.family: "Noto Sans Mono CJK SC"; font.pixelSize: 10; font.weight: Font.DemiBold
                color: meter.theme.dimText
            }
            // The reading comes from the radio: it takes the room the title
            // leaves and elides there, however long it is. (A maximum width
            // bound to the row's width stayed at 0 when the reading arrived
            // after the first layout.)
            FittedName {
                objectName: "meterReading"
                Layout.fillWidth: true
                Layout.leftMargin: 8
                horizontalAlignment: Text.AlignRight
                name: meter.panel.meterReading
                font.family: "Noto Sans Mono CJK SC"; font.pixelSize: 12; font.weight: Font.Bold
                color: meter.panel.isTransmitting ? meter.theme.red : meter.theme.green
            }
        }
        Row {
            id: bar
            Layout.fillWidth: true
            spacing: 3
            readonly property real cellWidth: (width - spacing * 14) / 15
            Repeater {
                model: meter.panel.meterCells
                delegate: Item {
                    required property var modelData
                    required property int index
                    objectName: "meterCell" + index
                    width: bar.cellWidth
                    height: 16
                    Rectangle {
                        visible: modelData.lit
                        anchors.fill: parent
                        anchors.margins: -2
                        radius: 4
                        color: modelData.color
                        opacity: 0.3
                    }
                    Rectangle { anchors.fill: parent; radius: 2; color: modelData.color }
                }
            }
        }
        // The scale: the labels with equal flexible gaps between them, the
        // first at the left edge, the last at the right.
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            Repeater {
                model: meter.panel.meterScaleRow
                delegate: Text {
                    required property var modelData
                    objectName: modelData.gap ? "" : "meterScale" + modelData.index
                    // Equal preferred widths make the layout share the room
                    // equally among the gaps.
                    Layout.fillWidth: modelData.gap
                    Layout.preferredWidth: modelData.gap ? 0 : implicitWidth
                    text: modelData.text
                    textFormat: Text.PlainText
                    font.family: "Noto Sans Mono CJK SC"; font.pixelSize: 8
                    color: meter.theme.dimText
                }
            }
        }
    }
}

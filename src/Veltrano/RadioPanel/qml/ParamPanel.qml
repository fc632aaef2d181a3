import QtQuick
import QtQuick.Layouts
import Veltrano.RadioPanel
import Veltrano.Style

// The collapsible parameter panel: six items in three rows of two. A toggle
// animates: the panel's height follows, and the items slide in from (and out
// to) the header's edge as they fade.
Rectangle {
    id: params
    required property RadioPanelModel panel
    readonly property RadioPanelTheme theme: panel.theme
    // 1 expanded, 0 collapsed; in between while the toggle animates.
    property real reveal: panel.paramsExpanded ? 1 : 0
    Behavior on reveal {
        NumberAnimation {
            objectName: "paramsToggleAnimation"
            duration: params.panel.paramsToggleMs
            easing.type: Easing.InOutQuad
        }
    }
    implicitHeight: header.implicitHeight + body.implicitHeight * reveal
    radius: 10
    color: theme.panelBg
    border.width: 1
    border.color: theme.separator
    clip: true

    Item {
        id: header
        objectName: "paramsHeader"
        width: parent.width
        implicitHeight: headerRow.implicitHeight + 20
        height: implicitHeight
        z: 1
        RowLayout {
            id: headerRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 6
            Text {
                text: Symbols.glyph("slider.horizontal.3")
                textFormat: Text.PlainText
                font.family: Symbols.fontFamily; font.pixelSize: 11
                color: params.theme.dimText
            }
            Text {
                text: "参数"
                textFormat: Text.PlainText
                font.family: "Noto Sans Mono CJK SC"; font.pixelSize: 11; font.weight: Font.DemiBold
                color: params.theme.dimText
            }
            Item { Layout.fillWidth: true }
            Text {
                text: Symbols.glyph(params.panel.paramsExpanded ? "chevron.up" : "chevron.down")
                textFormat: Text.PlainText
                font.family: Symbols.fontFamily; font.pixelSize: 12
                color: params.theme.dimText
            }
        }
        MouseArea { anchors.fill: parent; onClicked: params.panel.toggleParams() }
    }

    // The items slide under the header's lower edge, never over the header.
    Item {
        id: bodyClip
        y: header.height
        width: parent.width
        height: body.implicitHeight * params.reveal
        clip: true
        Item {
            id: body
            objectName: "paramsBody"
            width: parent.width
            implicitHeight: bodyColumn.implicitHeight + 10
            height: implicitHeight
            y: -(1 - params.reveal) * implicitHeight
            opacity: params.reveal
            visible: params.reveal > 0

            ColumnLayout {
                id: bodyColumn
                x: 12
                width: parent.width - 24
                spacing: 7
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: params.theme.separator }
                GridLayout {
                    Layout.fillWidth: true
                    columns: 2
                    columnSpacing: 10
                    rowSpacing: 7
                    Repeater {
                        model: params.panel.paramItems
                        delegate: Rectangle {
                            required property var modelData
                            objectName: "param_" + modelData.name
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            implicitHeight: valueText.implicitHeight + 14
                            radius: 6
                            color: Qt.rgba(params.theme.lcdBg.r, params.theme.lcdBg.g, params.theme.lcdBg.b, 0.5)
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                Text {
                                    text: modelData.name
                                    textFormat: Text.PlainText
                                    font.family: "Noto Sans Mono CJK SC"; font.pixelSize: 11
                                    color: params.theme.dimText
                                }
                                Item { Layout.fillWidth: true }
                                FittedName {
                                    id: valueText
                                    Layout.maximumWidth: Math.max(0, parent.width - 40)
                                    name: modelData.value
                                    font.family: "Noto Sans Mono CJK SC"; font.pixelSize: 12; font.weight: Font.Bold
                                    color: modelData.color
                                }
                            }
                            MouseArea { anchors.fill: parent; onClicked: params.panel.tapParam(modelData.name) }
                        }
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Veltrano.Dmr
import Veltrano.Style

// The DMR room, drawn like the front panel of a DMR radio: title bar with
// the exit, the dashboard (lamps, own station and talk group, received
// call, master server), the level meter, the last-heard list and the talk
// block. Everything shown comes from the room model.
Rectangle {
    id: screen
    objectName: "dmrRoomScreen"
    required property DmrRoomModel room
    readonly property var dash: room.dashboard
    readonly property string mono: DmrUi.monoFamily
    // The exit button: the shell leaves the room.
    signal exitRequested()
    color: DmrUi.background

    Component.onCompleted: room.shown()
    Component.onDestruction: room.hidden()

    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        implicitHeight: 1
        color: DmrUi.alpha(DmrUi.separator, 0.4)
    }
    component Lamp: Row {
        property string label
        property string value
        property color lampColor
        spacing: 5
        Rectangle { width: 7; height: 7; radius: 3.5; color: parent.lampColor; anchors.verticalCenter: parent.verticalCenter }
        Text { id: lampLabel; text: parent.label; textFormat: Text.PlainText; color: DmrUi.dimText; font { family: screen.mono; pixelSize: 11; bold: true } }
        Text { text: parent.value; textFormat: Text.PlainText; color: parent.lampColor; font { family: screen.mono; pixelSize: 11 } anchors.baseline: lampLabel.baseline }
    }

    ColumnLayout {
        id: content
        anchors { top: parent.top; bottom: parent.bottom; horizontalCenter: parent.horizontalCenter }
        width: Math.min(parent.width, 640)
        spacing: 0

        // 1. Title bar.
        Item {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            implicitHeight: exitButton.implicitHeight
            Row {
                anchors.centerIn: parent
                spacing: 6
                DmrSymbol { name: "antenna.radiowaves.left.and.right"; size: 14; color: DmrUi.amber; anchors.verticalCenter: parent.verticalCenter }
                Text { text: "KZVDMR"; textFormat: Text.PlainText; color: DmrUi.amber; font { family: screen.mono; pixelSize: 15; bold: true } }
            }
            Rectangle {
                id: exitButton
                objectName: "dmrExit"
                implicitWidth: exitRow.implicitWidth + 24
                implicitHeight: exitRow.implicitHeight + 16
                radius: 8
                color: DmrUi.panelBg
                Row {
                    id: exitRow
                    anchors.centerIn: parent
                    spacing: 4
                    DmrSymbol { name: "chevron.left"; size: 14; color: DmrUi.dimText; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: "退出"; textFormat: Text.PlainText; color: DmrUi.dimText; font { pixelSize: 14; weight: Font.Medium } }
                }
                MouseArea { anchors.fill: parent; onClicked: screen.exitRequested() }
            }
        }

        // 2. Dashboard.
        Rectangle {
            objectName: "dmrDashboard"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            implicitHeight: dashColumn.implicitHeight
            radius: 14
            color: DmrUi.lcdBg
            border.width: 1
            border.color: screen.dash.border
            ColumnLayout {
                id: dashColumn
                anchors { left: parent.left; right: parent.right }
                spacing: 0
                // 3a. Lamps.
                Row {
                    Layout.fillWidth: true
                    Layout.margins: 14
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    spacing: 16
                    Lamp { objectName: "dmrLampWS"; label: "WS"; value: screen.dash.wsText; lampColor: screen.dash.wsColor }
                    Lamp { objectName: "dmrLampDMR"; label: "DMR"; value: screen.dash.dmrText; lampColor: screen.dash.dmrColor }
                    Lamp { label: "CODEC"; value: "Opus 16k"; lampColor: DmrUi.dimText }
                }
                Divider {}
                // 3b. Own station.
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 20
                    spacing: 12
                    FittedName {
                        objectName: "dmrOwnCallsign"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: parent.width
                        name: screen.dash.callsign
                        color: DmrUi.amber
                        style: Text.Outline
                        styleColor: DmrUi.alpha(DmrUi.amber, 0.3)
                        font { family: screen.mono; pixelSize: 40; bold: true }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Item {
                            objectName: "dmrTalkGroupButton"
                            implicitWidth: tgRow.implicitWidth
                            implicitHeight: tgRow.implicitHeight
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            clip: true
                            Row {
                                id: tgRow
                                spacing: 6
                                Text { text: "TG"; textFormat: Text.PlainText; color: DmrUi.dimText; font { family: screen.mono; pixelSize: 12; weight: Font.DemiBold } anchors.baseline: tgNumber.baseline }
                                Text {
                                    id: tgNumber
                                    objectName: "dmrTalkGroupNumber"
                                    text: screen.dash.tgNumber
                                    textFormat: Text.PlainText
                                    color: screen.dash.tgSwitching ? DmrUi.amber : DmrUi.green
                                    font { family: screen.mono; pixelSize: screen.dash.tgSwitching ? 16 : 22; bold: true }
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text {
                                    visible: !screen.dash.tgSwitching && text.length > 0
                                    text: screen.dash.tgName
                                    textFormat: Text.PlainText
                                    color: DmrUi.alpha(DmrUi.green, 0.6)
                                    font { family: screen.mono; pixelSize: 13 }
                                    anchors.baseline: tgNumber.baseline
                                }
                                DmrSymbol {
                                    visible: screen.dash.tgChevron
                                    leftPadding: 4
                                    name: "chevron.down"
                                    size: 14
                                    color: DmrUi.alpha(DmrUi.amber, 0.7)
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                enabled: !screen.dash.tgSwitching
                                onClicked: screen.room.openTGPicker()
                            }
                        }
                        Rectangle {
                            Layout.leftMargin: 12
                            Layout.rightMargin: 12
                            implicitWidth: 1
                            implicitHeight: 24
                            color: DmrUi.alpha(DmrUi.separator, 0.5)
                        }
                        Row {
                            spacing: 6
                            Text { text: "ID"; textFormat: Text.PlainText; color: DmrUi.dimText; font { family: screen.mono; pixelSize: 12; weight: Font.DemiBold } anchors.baseline: idText.baseline }
                            Text {
                                id: idText
                                text: screen.dash.dmrID
                                textFormat: Text.PlainText
                                color: DmrUi.alpha(DmrUi.amber, 0.8)
                                font { family: screen.mono; pixelSize: 22; bold: true }
                            }
                        }
                    }
                }
                Divider {}
                // 3c. Received call.
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 20
                    spacing: 14
                    Column {
                        Layout.preferredWidth: 40
                        spacing: 6
                        Rectangle { width: 12; height: 12; radius: 6; color: screen.dash.rxDot; anchors.horizontalCenter: parent.horizontalCenter }
                        Text {
                            objectName: "dmrRxLabel"
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: screen.dash.rxLabel
                            textFormat: Text.PlainText
                            color: screen.dash.rxLabelColor
                            font { family: screen.mono; pixelSize: 11; weight: Font.Black }
                        }
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 4
                        FittedName {
                            objectName: "dmrCaller"
                            width: parent.width
                            name: screen.dash.caller
                            color: screen.dash.callerColor
                            style: screen.dash.callerGlow ? Text.Outline : Text.Normal
                            styleColor: screen.dash.callerGlow ? DmrUi.alpha(DmrUi.green, 0.3) : "transparent"
                            font { family: screen.mono; pixelSize: 32; bold: true }
                        }
                        Text {
                            visible: text.length > 0
                            text: screen.dash.idLine
                            textFormat: Text.PlainText
                            color: DmrUi.dimText
                            font { family: screen.mono; pixelSize: 14 }
                        }
                    }
                }
                Divider {}
                // 3d. Footer.
                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                    Layout.bottomMargin: 10
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideMiddle
                    text: screen.dash.footer
                    textFormat: Text.PlainText
                    color: DmrUi.alpha(DmrUi.dimText, 0.5)
                    font { family: screen.mono; pixelSize: 11 }
                }
            }
        }

        // 4. Level meter.
        Rectangle {
            id: meterPanel
            objectName: "dmrMeter"
            readonly property var m: screen.room.meter
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10
            implicitHeight: meterRow.implicitHeight + 12
            radius: 8
            color: DmrUi.lcdBg
            border.width: 1
            border.color: DmrUi.alpha(DmrUi.separator, 0.3)
            RowLayout {
                id: meterRow
                anchors { fill: parent; leftMargin: 12; rightMargin: 12; topMargin: 6; bottomMargin: 6 }
                spacing: 8
                Text {
                    Layout.preferredWidth: 22
                    horizontalAlignment: Text.AlignHCenter
                    text: meterPanel.m.label
                    textFormat: Text.PlainText
                    color: meterPanel.m.color
                    font { family: screen.mono; pixelSize: 10; weight: Font.Black }
                }
                Item {
                    id: bar
                    Layout.fillWidth: true
                    implicitHeight: 10
                    Rectangle { anchors.fill: parent; radius: 3; color: DmrUi.panelBg }
                    Rectangle {
                        height: parent.height
                        width: meterPanel.m.fill * bar.width
                        radius: 3
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: DmrUi.alpha(meterPanel.m.color, 0.8 * meterPanel.m.color.a) }
                            GradientStop { position: 1; color: meterPanel.m.color }
                        }
                        Behavior on width { NumberAnimation { duration: 50; easing.type: Easing.Linear } }
                    }
                    Repeater {
                        model: 9
                        Rectangle {
                            required property int index
                            x: Math.round((index + 1) * bar.width / 10)
                            width: 1
                            height: bar.height
                            color: DmrUi.alpha(DmrUi.separator, 0.3)
                        }
                    }
                }
                Text {
                    objectName: "dmrMeterReadout"
                    Layout.preferredWidth: 38
                    horizontalAlignment: Text.AlignRight
                    text: meterPanel.m.readout
                    textFormat: Text.PlainText
                    color: DmrUi.dimText
                    font { family: screen.mono; pixelSize: 9 }
                }
            }
        }

        // 5. Last heard.
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            radius: 10
            color: DmrUi.lcdBg
            border.width: 1
            border.color: DmrUi.alpha(DmrUi.separator, 0.3)
            clip: true
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 12
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    DmrSymbol { name: "clock.arrow.circlepath"; size: 11; color: DmrUi.dimText }
                    Text { text: "LAST HEARD"; textFormat: Text.PlainText; color: DmrUi.dimText; font { family: screen.mono; pixelSize: 11; bold: true } }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "dmrLastHeardCount"
                        text: String(screen.room.lastHeard.length)
                        textFormat: Text.PlainText
                        color: DmrUi.alpha(DmrUi.dimText, 0.5)
                        font { family: screen.mono; pixelSize: 10 }
                    }
                }
                Text {
                    visible: screen.room.lastHeard.length === 0
                    Layout.fillWidth: true
                    Layout.minimumHeight: 40
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: "暂无通联记录"
                    textFormat: Text.PlainText
                    color: DmrUi.alpha(DmrUi.dimText, 0.4)
                    font { family: screen.mono; pixelSize: 12 }
                }
                Item { visible: screen.room.lastHeard.length === 0; Layout.fillHeight: true }
                ListView {
                    objectName: "dmrLastHeardList"
                    visible: screen.room.lastHeard.length > 0
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: screen.room.lastHeard
                    delegate: RowLayout {
                        id: heard
                        required property var modelData
                        width: ListView.view.width
                        spacing: 8
                        Text {
                            Layout.leftMargin: 12
                            Layout.topMargin: 6
                            Layout.bottomMargin: 6
                            Layout.preferredWidth: 20
                            horizontalAlignment: Text.AlignHCenter
                            text: heard.modelData.mark
                            textFormat: Text.PlainText
                            color: heard.modelData.markColor
                            font { family: screen.mono; pixelSize: 9; weight: Font.Black }
                        }
                        Text {
                            text: heard.modelData.callsign
                            textFormat: Text.PlainText
                            color: DmrUi.alpha(DmrUi.brightText, 0.8)
                            font { family: screen.mono; pixelSize: 13; weight: Font.DemiBold }
                        }
                        Text {
                            visible: text.length > 0
                            text: heard.modelData.dmrID
                            textFormat: Text.PlainText
                            color: DmrUi.dimText
                            font { family: screen.mono; pixelSize: 11 }
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            Layout.rightMargin: 12
                            text: heard.modelData.time
                            textFormat: Text.PlainText
                            color: DmrUi.alpha(DmrUi.dimText, 0.6)
                            font { family: screen.mono; pixelSize: 10 }
                        }
                    }
                }
            }
        }

        // 6. Talk block, then 24 of space.
        DmrTalkKey {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            room: screen.room
        }
        Item { Layout.fillWidth: true; implicitHeight: 24 }
    }

    DmrTalkGroupSheet { room: screen.room }
}

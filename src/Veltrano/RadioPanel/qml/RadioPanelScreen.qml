import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Veltrano.RadioPanel
import Veltrano.Style

// The full-screen radio panel: top bar, LEDs, LCD, meter, modes and bands,
// favourites, parameters and the talk key; the toast, the keypad sheet and
// the deletion alert over them. Everything shown comes from the model.
Rectangle {
    id: screen
    required property RadioPanelModel panel
    readonly property RadioPanelTheme theme: panel.theme
    readonly property bool tx: panel.isTransmitting
    readonly property string mono: "Noto Sans Mono CJK SC"
    // A landscape window takes the controls beside the LCD.
    readonly property bool wide: width >= 900 && width > height
    signal exitRequested()

    color: theme.background
    Component.onCompleted: panel.appear()
    Component.onDestruction: panel.disappear()

    // Nothing under the panel takes a touch.
    MouseArea { anchors.fill: parent }

    // On a narrow window the talk key stays at the bottom, clear of the
    // window's edge, and what does not fit above it scrolls; a wide window
    // has it under the parameters.
    Item {
        id: narrowTalkSlot
        visible: !screen.wide
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; bottomMargin: 18 }
        height: screen.wide ? 0 : 84
    }

    Flickable {
        id: scroller
        objectName: "panelScroller"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        anchors.bottom: screen.wide ? parent.bottom : narrowTalkSlot.top
        anchors.bottomMargin: screen.wide ? 0 : 6
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            width: Math.min(scroller.width, screen.wide ? 1100 : 560)
            height: scroller.contentHeight
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8

            // ---- top bar
            Item {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 12
                Layout.bottomMargin: 6
                implicitHeight: exitButton.implicitHeight
                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Symbols.glyph("antenna.radiowaves.left.and.right")
                        textFormat: Text.PlainText
                        font.family: Symbols.fontFamily; font.pixelSize: 14
                        color: screen.tx ? screen.theme.red : screen.theme.amber
                    }
                    Text {
                        objectName: "panelTitle"
                        text: screen.panel.title
                        textFormat: Text.PlainText
                        font.family: screen.mono; font.pixelSize: 15; font.weight: Font.Bold
                        color: screen.tx ? screen.theme.red : screen.theme.amber
                    }
                }
                Rectangle {
                    id: exitButton
                    objectName: "radioPanelExit"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: exitRow.implicitWidth + 24
                    implicitHeight: exitRow.implicitHeight + 16
                    radius: 8
                    color: screen.theme.panelBg
                    Row {
                        id: exitRow
                        anchors.centerIn: parent
                        spacing: 4
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: Symbols.glyph("chevron.left")
                            textFormat: Text.PlainText
                            font.family: Symbols.fontFamily; font.pixelSize: 16
                            color: screen.theme.dimText
                        }
                        Text {
                            text: "退出"
                            textFormat: Text.PlainText
                            font.pixelSize: 14; font.weight: Font.Medium
                            color: screen.theme.dimText
                        }
                    }
                    MouseArea { anchors.fill: parent; onClicked: screen.exitRequested() }
                }
                Text {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: screen.panel.stationLabel
                    textFormat: Text.PlainText
                    font.family: screen.mono; font.pixelSize: 12
                    color: screen.theme.dimText
                }
            }

            // ---- LED bar
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: leds.implicitHeight + 12
                color: Qt.rgba(screen.theme.panelBg.r, screen.theme.panelBg.g, screen.theme.panelBg.b, 0.5)
                RowLayout {
                    id: leds
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 18
                    LedChip { label: "KZV"; tint: screen.panel.kzvLed; lit: true; labelColor: screen.theme.dimText }
                    LedChip { objectName: "catLed"; label: "CAT"; tint: screen.panel.catLed; lit: screen.panel.catLit; labelColor: screen.theme.dimText }
                    LedChip {
                        label: screen.tx ? "TX" : "RX"
                        tint: screen.tx ? screen.theme.red : screen.theme.amber
                        lit: true
                        labelColor: screen.theme.dimText
                    }
                    LedChip {
                        visible: screen.tx
                        label: screen.panel.swrLedText
                        tint: screen.theme.amber
                        lit: true
                        labelColor: screen.theme.dimText
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "statusText"
                        visible: text.length > 0
                        text: screen.panel.statusText
                        textFormat: Text.PlainText
                        font.family: screen.mono; font.pixelSize: 10; font.weight: Font.DemiBold
                        color: screen.theme.dimText
                    }
                }
            }

            GridLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                columns: screen.wide ? 2 : 1
                columnSpacing: 0
                rowSpacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    spacing: 8
                    // ---- LCD
                    Rectangle {
                        id: lcd
                        objectName: "lcd"
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.topMargin: 6
                        implicitHeight: lcdColumn.implicitHeight + 28
                        radius: 12
                        color: screen.theme.lcdBg
                        border.width: 1
                        border.color: screen.tx ? Qt.rgba(screen.theme.red.r, screen.theme.red.g, screen.theme.red.b, 0.5)
                                                : screen.theme.separator
                        opacity: screen.panel.lcdOpacity
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: -4
                            z: -1
                            radius: 16
                            color: "transparent"
                            border.width: 4
                            border.color: screen.tx ? Qt.rgba(screen.theme.red.r, screen.theme.red.g, screen.theme.red.b, 0.15)
                                                    : Qt.rgba(screen.theme.amber.r, screen.theme.amber.g, screen.theme.amber.b, 0.15)
                        }
                        MouseArea { anchors.fill: parent; onClicked: screen.panel.tapLcd() }
                        ColumnLayout {
                            id: lcdColumn
                            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 14 }
                            spacing: 0
                            RowLayout {
                                Layout.fillWidth: true
                                Text {
                                    text: "VFO-A · TX"
                                    textFormat: Text.PlainText
                                    font.family: screen.mono; font.pixelSize: 10; font.weight: Font.DemiBold
                                    color: screen.theme.dimText
                                }
                                Item { Layout.fillWidth: true }
                                Rectangle {
                                    implicitWidth: badge.implicitWidth + 12
                                    implicitHeight: badge.implicitHeight + 4
                                    radius: 3
                                    color: screen.tx ? screen.theme.red : screen.theme.amber
                                    Text {
                                        id: badge
                                        anchors.centerIn: parent
                                        text: screen.tx ? "TX" : "RX"
                                        textFormat: Text.PlainText
                                        font.family: screen.mono; font.pixelSize: 9; font.weight: Font.Black
                                        color: screen.tx ? "white" : screen.theme.lcdBg
                                    }
                                }
                            }
                            Item {
                                Layout.fillWidth: true
                                Layout.topMargin: 4
                                implicitHeight: freqRow.implicitHeight
                                Row {
                                    id: freqRow
                                    readonly property color base: screen.tx ? screen.theme.red : screen.theme.amber
                                    // A frequency wider than the display is shown smaller, not cut.
                                    transformOrigin: Item.TopLeft
                                    scale: width > parent.width && width > 0 ? parent.width / width : 1
                                    FrequencyGroup { panel: screen.panel; segment: 0; digits: screen.panel.freqMhz; baseColor: freqRow.base }
                                    Text {
                                        text: "."
                                        textFormat: Text.PlainText
                                        font.family: screen.mono; font.pixelSize: 46; font.weight: Font.Black
                                        color: freqRow.base; opacity: 0.7
                                    }
                                    FrequencyGroup { panel: screen.panel; segment: 1; digits: screen.panel.freqKhz; baseColor: freqRow.base }
                                    Text {
                                        text: "."
                                        textFormat: Text.PlainText
                                        font.family: screen.mono; font.pixelSize: 46; font.weight: Font.Black
                                        color: freqRow.base; opacity: 0.7
                                    }
                                    FrequencyGroup { panel: screen.panel; segment: 2; digits: screen.panel.freqHz; baseColor: freqRow.base }
                                    Item { width: 4; height: 1 }
                                    Text {
                                        anchors.baseline: parent.children[0].baseline
                                        text: "MHz"
                                        textFormat: Text.PlainText
                                        font.family: screen.mono; font.pixelSize: 14
                                        color: screen.theme.dimText
                                    }
                                }
                                Rectangle {
                                    objectName: "tuningBadge"
                                    visible: screen.panel.tuningSegment >= 0
                                    anchors.right: parent.right
                                    anchors.top: parent.top
                                    anchors.topMargin: -8
                                    implicitWidth: tuningText.implicitWidth + 12
                                    implicitHeight: tuningText.implicitHeight + 4
                                    radius: 4
                                    color: screen.theme.lcdBg
                                    border.width: 1
                                    border.color: screen.theme.amber
                                    Text {
                                        id: tuningText
                                        anchors.centerIn: parent
                                        text: screen.panel.tuningBadge
                                        textFormat: Text.PlainText
                                        font.family: screen.mono; font.pixelSize: 10; font.weight: Font.Bold
                                        color: screen.theme.amber
                                    }
                                }
                            }
                            // The mode and the line beside it come from the radio: each
                            // as wide as it is while the row holds both, else each
                            // gives up room in proportion to its width (a share bound
                            // to a width a layout sets was left behind when a longer
                            // text came, and the line ran out of the display).
                            RowLayout {
                                id: modeRow
                                Layout.fillWidth: true
                                Layout.topMargin: 2
                                FittedName {
                                    objectName: "lcdMode"
                                    Layout.fillWidth: true
                                    Layout.maximumWidth: implicitWidth
                                    name: screen.panel.modeText
                                    font.family: screen.mono; font.pixelSize: 16; font.weight: Font.Black
                                    color: screen.tx ? screen.theme.red : screen.theme.amber
                                }
                                Item { Layout.fillWidth: true }
                                FittedName {
                                    objectName: "lcdInfoLine"
                                    Layout.fillWidth: true
                                    Layout.maximumWidth: implicitWidth
                                    name: screen.panel.infoLine
                                    font.family: screen.mono; font.pixelSize: 11
                                    color: screen.theme.dimText
                                }
                            }
                            Item {
                                Layout.fillWidth: true
                                implicitHeight: vfoRow.implicitHeight + 22
                                Rectangle { y: 6; width: parent.width; height: 1; color: screen.theme.separator }
                                RowLayout {
                                    id: vfoRow
                                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom; bottomMargin: 6 }
                                    Text {
                                        id: vfoBLabel
                                        text: "VFO-B"
                                        textFormat: Text.PlainText
                                        font.family: screen.mono; font.pixelSize: 10
                                        color: screen.theme.dimText
                                    }
                                    Item { Layout.fillWidth: true }
                                    FittedName {
                                        objectName: "vfoBText"
                                        Layout.maximumWidth: Math.max(0, vfoRow.width - vfoBLabel.implicitWidth - 8)
                                        name: screen.panel.vfoBText
                                        font.family: screen.mono; font.pixelSize: 13; font.weight: Font.DemiBold
                                        color: screen.theme.green
                                    }
                                }
                            }
                        }
                    }

                    // ---- meter
                    MeterPanel {
                        panel: screen.panel
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.topMargin: 8
                    }

                    // ---- modes and bands
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.leftMargin: 12
                            Layout.rightMargin: 12
                            Layout.topMargin: 8
                            spacing: 6
                            Repeater {
                                model: screen.panel.modeButtons
                                delegate: PanelButton {
                                    required property var modelData
                                    objectName: "mode_" + modelData.label
                                    Layout.fillWidth: true
                                    Layout.preferredWidth: 1
                                    theme: screen.theme
                                    label: modelData.label
                                    active: modelData.active
                                    onTapped: screen.panel.tapMode(modelData.label)
                                }
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.leftMargin: 12
                            Layout.rightMargin: 12
                            Layout.topMargin: 6
                            spacing: 6
                            Repeater {
                                model: screen.panel.bandButtons
                                delegate: PanelButton {
                                    required property var modelData
                                    objectName: "band_" + modelData.label
                                    Layout.fillWidth: true
                                    Layout.preferredWidth: 1
                                    theme: screen.theme
                                    label: modelData.label
                                    active: modelData.active
                                    onTapped: screen.panel.tapBand(modelData.label)
                                }
                            }
                        }
                    }

                    // ---- favourites
                    Flickable {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        implicitHeight: chips.implicitHeight
                        contentWidth: chips.implicitWidth + 24
                        flickableDirection: Flickable.HorizontalFlick
                        boundsBehavior: Flickable.StopAtBounds
                        clip: true
                        Row {
                            id: chips
                            x: 12
                            spacing: 8
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: Symbols.glyph("star.fill")
                                textFormat: Text.PlainText
                                font.family: Symbols.fontFamily; font.pixelSize: 14
                                color: screen.theme.amber
                            }
                            Repeater {
                                model: screen.panel.favoriteChips
                                delegate: Rectangle {
                                    required property var modelData
                                    required property int index
                                    objectName: "favorite" + index
                                    implicitWidth: chipText.implicitWidth + 20
                                    implicitHeight: chipText.implicitHeight + 14
                                    radius: 6
                                    color: screen.theme.lcdBg
                                    border.width: 1
                                    border.color: screen.theme.separator
                                    Text {
                                        id: chipText
                                        anchors.centerIn: parent
                                        text: modelData.text
                                        textFormat: Text.PlainText
                                        font.family: screen.mono; font.pixelSize: 11
                                        color: screen.theme.green
                                    }
                                    MouseArea {
                                        anchors.fill: parent
                                        pressAndHoldInterval: 500
                                        property bool held: false
                                        onPressed: held = false
                                        onPressAndHold: { held = true; screen.panel.longPressFavorite(modelData.id) }
                                        // The lift that ends a long press reaches the model as a tap too.
                                        onReleased: if (held) screen.panel.tapFavorite(modelData.id)
                                        onClicked: screen.panel.tapFavorite(modelData.id)
                                    }
                                }
                            }
                            Item {
                                id: addFavorite
                                objectName: "addFavorite"
                                implicitWidth: addText.implicitWidth + 20
                                implicitHeight: addText.implicitHeight + 14
                                // A rounded outline of radius 6, one point wide, dashed 3 on 3 off.
                                Shape {
                                    anchors.fill: parent
                                    ShapePath {
                                        id: dash
                                        readonly property real r: 6
                                        readonly property real l: 0.5
                                        readonly property real t: 0.5
                                        readonly property real rr: addFavorite.width - 0.5
                                        readonly property real b: addFavorite.height - 0.5
                                        strokeColor: screen.theme.separator
                                        strokeWidth: 1
                                        strokeStyle: ShapePath.DashLine
                                        dashPattern: [3, 3]
                                        fillColor: "transparent"
                                        startX: dash.l + dash.r; startY: dash.t
                                        PathLine { x: dash.rr - dash.r; y: dash.t }
                                        PathArc { x: dash.rr; y: dash.t + dash.r; radiusX: dash.r; radiusY: dash.r }
                                        PathLine { x: dash.rr; y: dash.b - dash.r }
                                        PathArc { x: dash.rr - dash.r; y: dash.b; radiusX: dash.r; radiusY: dash.r }
                                        PathLine { x: dash.l + dash.r; y: dash.b }
                                        PathArc { x: dash.l; y: dash.b - dash.r; radiusX: dash.r; radiusY: dash.r }
                                        PathLine { x: dash.l; y: dash.t + dash.r }
                                        PathArc { x: dash.l + dash.r; y: dash.t; radiusX: dash.r; radiusY: dash.r }
                                    }
                                }
                                Text {
                                    id: addText
                                    anchors.centerIn: parent
                                    text: "+ 添加"
                                    textFormat: Text.PlainText
                                    font.family: screen.mono; font.pixelSize: 11
                                    color: screen.theme.dimText
                                }
                                MouseArea { anchors.fill: parent; onClicked: screen.panel.addCurrentToFavorites() }
                            }
                        }
                    }

                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                    spacing: 8
                    // ---- parameters
                    ParamPanel {
                        objectName: "paramPanel"
                        panel: screen.panel
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.topMargin: 6
                    }

                    Item { Layout.fillHeight: true; Layout.minimumHeight: 6 }

                    // ---- talk key (wide: here; narrow: pinned under the scroll area)
                    Item {
                        id: wideTalkSlot
                        visible: screen.wide
                        Layout.fillWidth: true
                        Layout.topMargin: screen.wide ? 6 : 0
                        Layout.bottomMargin: screen.wide ? 18 : 0
                        implicitHeight: screen.wide ? 84 : 0
                    }
                }
            }
        }
    }

    // ---- talk key
    Rectangle {
        id: talk
        objectName: "panelTalkButton"
        parent: screen.wide ? wideTalkSlot : narrowTalkSlot
        anchors.centerIn: parent
        width: 240
        height: 84
        radius: 16
        border.width: 2
        border.color: screen.tx ? screen.theme.red : screen.theme.separator
        gradient: Gradient {
            GradientStop { position: 0; color: screen.tx ? screen.theme.red : screen.theme.panelBg }
            GradientStop {
                position: 1
                color: screen.tx ? Qt.rgba(screen.theme.red.r, screen.theme.red.g, screen.theme.red.b, 0.7)
                                 : screen.theme.lcdBg
            }
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -6
            z: -1
            radius: 22
            color: "transparent"
            border.width: 6
            border.color: screen.tx ? Qt.rgba(screen.theme.red.r, screen.theme.red.g, screen.theme.red.b, 0.3)
                                    : Qt.rgba(0, 0, 0, 0.3)
        }
        Row {
            anchors.centerIn: parent
            spacing: 10
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Symbols.glyph("mic.fill")
                textFormat: Text.PlainText
                font.family: Symbols.fontFamily; font.pixelSize: 22
                color: screen.tx ? "white" : screen.theme.dimText
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: screen.panel.talkLabel
                textFormat: Text.PlainText
                font.family: screen.mono; font.pixelSize: 16; font.weight: Font.Black
                color: screen.tx ? "white" : screen.theme.dimText
            }
        }
        MouseArea {
            anchors.fill: parent
            preventStealing: true
            onPressed: screen.panel.pressTalk()
            onReleased: screen.panel.releaseTalk()
            // A touch taken away is a release.
            onCanceled: screen.panel.releaseTalk()
        }
    }

    // ---- error toast
    Rectangle {
        id: toast
        objectName: "errorToast"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 560) - 48
        y: screen.panel.hasError ? 56 : -height - 8
        opacity: screen.panel.hasError ? 1 : 0
        visible: opacity > 0
        Behavior on y { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
        implicitHeight: toastRow.implicitHeight + 20
        radius: 10
        color: screen.theme.panelBg
        border.width: 1
        border.color: Qt.rgba(screen.theme.red.r, screen.theme.red.g, screen.theme.red.b, 0.5)
        RowLayout {
            id: toastRow
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            spacing: 10
            Text {
                text: Symbols.glyph("exclamationmark.triangle.fill")
                textFormat: Text.PlainText
                font.family: Symbols.fontFamily; font.pixelSize: 16
                color: screen.theme.red
            }
            Text {
                objectName: "errorToastText"
                Layout.fillWidth: true
                text: screen.panel.errorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.family: screen.mono; font.pixelSize: 13; font.weight: Font.DemiBold
                color: screen.theme.brightText
            }
            Text {
                objectName: "errorToastClose"
                text: Symbols.glyph("xmark.circle.fill")
                textFormat: Text.PlainText
                font.family: Symbols.fontFamily; font.pixelSize: 18
                color: screen.theme.dimText
                MouseArea { anchors.fill: parent; anchors.margins: -6; onClicked: screen.panel.dismissError() }
            }
        }
    }

    // ---- keypad sheet
    Popup {
        id: keypadSheet
        objectName: "keypadSheet"
        parent: screen
        modal: true
        readonly property bool wanted: screen.panel.showFreqKeypad
        onWantedChanged: wanted ? open() : close()
        width: Math.min(screen.width, 560)
        x: (screen.width - width) / 2
        height: Math.min(screen.height, Math.max(screen.height * 0.62, (sheetLoader.item ? sheetLoader.item.implicitHeight : 0)))
        y: screen.height - height
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: screen.panel.closeKeypad()
        background: Rectangle { color: screen.theme.background; radius: 12 }
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
        contentItem: Loader {
            id: sheetLoader
            active: keypadSheet.visible
            sourceComponent: FrequencyKeypad {
                theme: screen.theme
                onConfirmed: function(hz) { screen.panel.confirmKeypad(hz) }
                onCancelled: screen.panel.closeKeypad()
            }
        }
    }

    // ---- deletion alert
    Popup {
        id: deleteAlert
        objectName: "deleteAlert"
        parent: screen
        modal: true
        readonly property bool wanted: screen.panel.hasPendingDelete
        onWantedChanged: wanted ? open() : close()
        width: 270
        x: (screen.width - width) / 2
        y: (screen.height - height) / 2
        padding: 0
        closePolicy: Popup.CloseOnEscape
        onClosed: screen.panel.cancelDelete()
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
        background: Rectangle { color: "#F2F2F7"; radius: 14 }
        contentItem: ColumnLayout {
            spacing: 0
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 20
                horizontalAlignment: Text.AlignHCenter
                text: "删除收藏？"
                textFormat: Text.PlainText
                font.pixelSize: 17; font.weight: Font.DemiBold
                color: "black"
            }
            Text {
                objectName: "deleteAlertMessage"
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 18
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: screen.panel.deleteMessage
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: "black"
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: "#C6C6C8" }
            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    objectName: "deleteCancel"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 44
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: "取消"
                    textFormat: Text.PlainText
                    font.pixelSize: 17; font.weight: Font.DemiBold
                    color: "#007AFF"
                    MouseArea { anchors.fill: parent; onClicked: screen.panel.cancelDelete() }
                }
                Rectangle { implicitWidth: 1; Layout.fillHeight: true; color: "#C6C6C8" }
                Text {
                    objectName: "deleteConfirm"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 44
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: "删除"
                    textFormat: Text.PlainText
                    font.pixelSize: 17
                    color: "#FF3B30"
                    MouseArea { anchors.fill: parent; onClicked: screen.panel.confirmDelete() }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style

// The selected station's sheet: status, favourite, the rows the tab computed,
// and the track and directions buttons. It only reports taps.
Popup {
    id: sheet
    required property var detail
    // Why the directions could not be shown (the map's notices sit under
    // the sheet's dim), and the address to copy instead.
    property string notice
    property string address
    property bool copied
    signal navigate()
    signal copyAddress()
    signal toggleFavorite()
    signal toggleTrack()
    objectName: "userDetailSheet"
    parent: Overlay.overlay
    width: parent ? Math.min(parent.width, 600) : 390
    height: parent ? Math.min(parent.height - 24, Math.max(parent.height * 0.5, content.implicitHeight + 32)) : 460
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    modal: true
    // Takes the keyboard when it opens, so Escape closes it.
    focus: true
    padding: 0
    background: Rectangle { color: Colors.systemBackground; radius: 12 }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.preferredWidth: closeButton.implicitWidth }
            Text { text: "用户详情"; textFormat: Text.PlainText; font.pixelSize: 17; font.bold: true; color: Colors.primary
                   Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter }
            Button { id: closeButton; objectName: "detailClose"; text: "关闭"; flat: true; onClicked: sheet.close() }
        }
        Text {
            visible: !sheet.detail.hasPeer
            text: "无法获取用户信息"; textFormat: Text.PlainText; color: Colors.secondary
            Layout.alignment: Qt.AlignHCenter
        }
        Rectangle {
            visible: !!sheet.detail.hasPeer
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 32
            radius: 12
            color: Colors.systemGroupedBackground
            RowLayout {
                id: header
                anchors.fill: parent; anchors.margins: 16
                spacing: 12
                Rectangle {
                    width: 16; height: 16; radius: 8
                    color: sheet.detail.status === "online" ? Colors.green
                         : sheet.detail.status === "recent" ? Colors.named("yellow") : Colors.gray
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 4
                    Text { text: sheet.detail.label || ""; textFormat: Text.PlainText; font.pixelSize: 22; font.bold: true; color: Colors.primary }
                    Text { text: sheet.detail.statusText || ""; textFormat: Text.PlainText; font.pixelSize: 15; color: Colors.secondary }
                }
                MapSymbol {
                    objectName: "favoriteButton"
                    name: sheet.detail.isFavorite ? "star.fill" : "star"; size: 22
                    color: sheet.detail.isFavorite ? Colors.named("yellow") : Colors.gray
                    MouseArea { anchors.fill: parent; onClicked: sheet.toggleFavorite() }
                }
            }
        }
        Rectangle {
            visible: !!sheet.detail.hasPeer
            Layout.fillWidth: true
            implicitHeight: rows.implicitHeight + 32
            radius: 12
            color: Colors.systemGroupedBackground
            Column {
                id: rows
                x: 16; y: 16; width: parent.width - 32
                spacing: 12
                Repeater {
                    model: sheet.detail.rows || []
                    delegate: RowLayout {
                        required property var modelData
                        width: rows.width
                        MapSymbol { name: parent.modelData.icon; color: Colors.blue; Layout.preferredWidth: 24 }
                        Text { text: parent.modelData.label; textFormat: Text.PlainText; color: Colors.secondary; font.pixelSize: 15 }
                        Item { Layout.fillWidth: true }
                        Text { text: parent.modelData.value; textFormat: Text.PlainText; font.weight: Font.Medium; font.pixelSize: 15; color: Colors.primary }
                    }
                }
            }
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            visible: sheet.notice !== ""
            Layout.fillWidth: true
            spacing: 12
            Text {
                objectName: "sheetNotice"
                Layout.fillWidth: true
                text: sheet.notice
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: Colors.red
            }
            Rectangle {
                objectName: "copyAddressButton"
                visible: sheet.address !== ""
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: copyRow.implicitWidth + 20
                implicitHeight: 32
                radius: 8
                color: Colors.systemGroupedBackground
                Row {
                    id: copyRow
                    anchors.centerIn: parent
                    spacing: 4
                    MapSymbol {
                        name: sheet.copied ? "checkmark" : "doc.on.doc"
                        color: sheet.copied ? Colors.green : Colors.blue
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: sheet.copied ? "已复制" : "复制地址"
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: sheet.copied ? Colors.green : Colors.blue
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                MouseArea { anchors.fill: parent; onClicked: sheet.copyAddress() }
            }
        }
        ColumnLayout {
            visible: !!sheet.detail.hasPeer
            Layout.fillWidth: true
            spacing: 12
            Rectangle {
                objectName: "trackButton"
                Layout.fillWidth: true
                implicitHeight: 48
                radius: 12
                color: sheet.detail.isShowingTrack ? Colors.orange : Colors.systemGroupedBackground
                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    readonly property color fg: sheet.detail.isShowingTrack ? "white" : Colors.primary
                    MapSymbol { name: sheet.detail.isShowingTrack ? "line.3.crossed.swirl.circle.fill" : "line.3.crossed.swirl.circle"; color: parent.fg; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: sheet.detail.isShowingTrack ? "隐藏轨迹" : "显示轨迹"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold; color: parent.fg; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: sheet.detail.trackCountText || ""; textFormat: Text.PlainText; font.pixelSize: 12; color: Colors.secondary; anchors.verticalCenter: parent.verticalCenter }
                }
                MouseArea { anchors.fill: parent; onClicked: sheet.toggleTrack() }
            }
            Rectangle {
                objectName: "navigateButton"
                Layout.fillWidth: true
                implicitHeight: 48
                radius: 12
                color: Colors.blue
                Row {
                    anchors.centerIn: parent
                    spacing: 6
                    MapSymbol { name: "arrow.triangle.turn.up.right.diamond.fill"; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: "导航到此位置"; textFormat: Text.PlainText; font.pixelSize: 17; font.weight: Font.DemiBold; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                }
                MouseArea { anchors.fill: parent; onClicked: sheet.navigate() }
            }
        }
    }
}

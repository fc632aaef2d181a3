import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Map

// The location settings: every change is applied and stored at once.
Popup {
    id: sheet
    required property LocationSettingsModel settings
    objectName: "locationSettingsSheet"
    parent: Overlay.overlay
    width: parent ? Math.min(parent.width, 600) : 390
    height: parent ? parent.height * 0.9 : 760
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    modal: true
    // Takes the keyboard when it opens, so Escape closes it.
    focus: true
    padding: 0
    background: Rectangle { color: Colors.systemGroupedBackground; radius: 12 }

    component SectionHeader: Text {
        textFormat: Text.PlainText; font.pixelSize: 13; color: Colors.secondary
        Layout.leftMargin: 16; Layout.topMargin: 12
    }
    component Group: Rectangle {
        default property alias rows: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight
        radius: 10
        color: Colors.systemBackground
        ColumnLayout { id: inner; width: parent.width; spacing: 0 }
    }
    component SwitchRow: RowLayout {
        property alias label: text.text
        property alias checked: toggle.checked
        property alias toggleName: toggle.objectName
        signal toggled(bool on)
        Layout.fillWidth: true
        Layout.leftMargin: 16; Layout.rightMargin: 8
        implicitHeight: 44
        Text { id: text; textFormat: Text.PlainText; font.pixelSize: 17; color: Colors.primary; Layout.fillWidth: true }
        Switch { id: toggle; onToggled: parent.toggled(checked) }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.preferredWidth: done.implicitWidth }
            Text { text: "位置设置"; textFormat: Text.PlainText; font.pixelSize: 17; font.bold: true; color: Colors.primary
                   Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter }
            Button { id: done; objectName: "settingsDone"; text: "完成"; flat: true; onClicked: sheet.close() }
        }
        SectionHeader { text: "位置分享" }
        Group {
            SwitchRow { label: "启用位置分享"; toggleName: "shareSwitch"; checked: sheet.settings.shareEnabled
                        onToggled: on => sheet.settings.shareEnabled = on }
        }
        SectionHeader { text: "轨迹" }
        Group {
            SwitchRow { label: "本地轨迹记录"; toggleName: "recordingSwitch"; checked: sheet.settings.localRecording
                        onToggled: on => sheet.settings.localRecording = on }
            Rectangle { Layout.fillWidth: true; Layout.leftMargin: 16; implicitHeight: 1; color: Colors.systemGray6 }
            Text {
                objectName: "clearTracks"
                text: "清空所有轨迹"; textFormat: Text.PlainText; font.pixelSize: 17; color: Colors.red
                Layout.leftMargin: 16; Layout.fillWidth: true; Layout.preferredHeight: 44
                verticalAlignment: Text.AlignVCenter
                TapHandler { onTapped: sheet.settings.clearAllTracks() }
            }
        }
        SectionHeader { text: "显示" }
        Group {
            SwitchRow { label: "显示距离"; toggleName: "distanceSwitch"; checked: sheet.settings.showDistance
                        onToggled: on => sheet.settings.showDistance = on }
            Rectangle { Layout.fillWidth: true; Layout.leftMargin: 16; implicitHeight: 1; color: Colors.systemGray6 }
            RowLayout {
                Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 8
                implicitHeight: 44
                Text { text: "筛选时间"; textFormat: Text.PlainText; font.pixelSize: 17; color: Colors.primary; Layout.fillWidth: true }
                ComboBox {
                    objectName: "filterPicker"
                    model: sheet.settings.filterTexts
                    currentIndex: sheet.settings.filterIndex
                    onActivated: index => sheet.settings.filterIndex = index
                }
            }
        }
        Item { Layout.fillHeight: true }
    }
}

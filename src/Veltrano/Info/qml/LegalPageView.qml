import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Info
import Veltrano.Style

// A legal page of the maker's site: loaded each time the sheet opens, with
// "加载中..." over it until it has arrived, or the error panel with "重试".
InfoSheet {
    id: sheet
    required property LegalPage page
    objectName: "legalPage"
    title: page.title
    onOpened: page.load()

    Flickable {
        anchors.fill: parent
        contentHeight: pageText.implicitHeight + 32
        ScrollBar.vertical: ScrollBar {}
        Text {
            id: pageText
            objectName: "legalPageText"
            x: (parent.width - width) / 2
            y: 16
            width: Math.min(parent.width - 32, 760)
            text: sheet.page.pageText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 15
            lineHeight: 1.2
        }
    }

    Column {
        objectName: "legalLoading"
        anchors.centerIn: parent
        spacing: 12
        visible: sheet.page.isLoading
        BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible }
        Text { text: "加载中..."; textFormat: Text.PlainText; font.pixelSize: 15; color: Colors.secondary }
    }

    ColumnLayout {
        objectName: "legalError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 420)
        spacing: 16
        visible: sheet.page.failed
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: Symbols.glyph("exclamationmark.triangle")
            textFormat: Text.PlainText
            font.family: Symbols.fontFamily
            font.pixelSize: 48
            color: Colors.orange
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "加载失败"; textFormat: Text.PlainText
            font.pixelSize: 17; font.weight: Font.DemiBold
        }
        Text {
            objectName: "legalErrorText"
            Layout.fillWidth: true
            text: sheet.page.loadError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 12
            color: Colors.secondary
        }
        Button {
            objectName: "retryButton"
            Layout.alignment: Qt.AlignHCenter
            text: "重试"
            onClicked: sheet.page.retry()
        }
    }
}

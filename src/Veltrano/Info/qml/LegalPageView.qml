import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Info
import Veltrano.Style

// A legal page of the maker's site in a web view: loaded each time the sheet
// opens, with "加载中..." over it until it has arrived, or the error panel
// with "重试".
InfoSheet {
    id: sheet
    required property LegalPage page
    objectName: "legalPage"
    title: page.title
    onAboutToShow: page.open()
    onClosed: page.close()

    // Made by address, not by type, and only while the sheet is open: the
    // web engine's module loads when a page is first shown, and each web
    // view ends with its sheet.
    Loader {
        id: webLoader
        objectName: "legalWebLoader"
        anchors.fill: parent
        // Shown once loaded: Chromium draws its own error page for a failed
        // load, which would show through the indicator and the panel.
        visible: !sheet.page.failed && !sheet.page.isLoading
    }
    Connections {
        target: sheet.page
        function onShowsWebViewChanged() {
            if (sheet.page.showsWebView)
                webLoader.setSource(Qt.resolvedUrl("LegalWebView.qml"), { legalPage: sheet.page })
            else
                webLoader.source = ""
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

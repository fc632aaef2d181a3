import QtQuick
import QtWebEngine
import Veltrano.Info

// The web view of a legal page. Made only while the page's sheet is open:
// the web engine (and its processes) start with the first one.
WebEngineView {
    id: web
    required property LegalPage legalPage
    objectName: "legalWebView"

    // The pages store nothing: no disk cache, no cookies kept.
    profile: WebEngineProfile {
        offTheRecord: true
        httpCacheType: WebEngineProfile.MemoryHttpCache
    }
    settings.autoLoadIconsForPage: false
    // A link of the remote page never starts another program (mailto:, file:, custom schemes).
    settings.unknownUrlSchemePolicy: WebEngineSettings.DisallowUnknownUrlSchemes

    Connections {
        target: web.legalPage
        function onLoadRequested(address) {
            if (web.url.toString() === address.toString()) web.reload()
            else web.url = address
        }
        function onStopRequested() { web.stop() }
    }

    // The page's script console is the site's business, not the app's log.
    onJavaScriptConsoleMessage: (level, message, lineNumber, sourceID) => {}

    onLoadingChanged: (request) => {
        if (request.status === WebEngineLoadingInfo.LoadSucceededStatus)
            web.legalPage.navigationFinished()
        else if (request.status === WebEngineLoadingInfo.LoadFailedStatus)
            web.legalPage.navigationFailed(request.errorString, request.errorCode,
                                           request.errorDomain === WebEngineLoadingInfo.HttpStatusCodeDomain)
    }

    Component.onCompleted: legalPage.load()
}

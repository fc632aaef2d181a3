import QtQuick
import QtQuick.Controls
import Veltrano.Style
import Veltrano.Map

// The map tab: the map with the stations' pins and the shown tracks, the
// search and filter bar, scale, compass and map types, the callsign tags,
// and the two sheets. Every rule is the tab model's; a new one per showing.
Item {
    id: tab
    required property MapTabHost host
    readonly property MapTabModel model: host.createTab(tab)
    objectName: "mapTab"
    clip: true

    component ToolbarButton: Rectangle {
        id: button
        property alias symbol: glyph.name
        property alias symbolColor: glyph.color
        signal clicked()
        width: 36; height: 36; radius: 8
        color: Colors.rgba(1, 1, 1, 0.95)
        border.color: Colors.rgba(0, 0, 0, 0.08)
        scale: tap.pressed ? 0.95 : 1
        MapSymbol { id: glyph; anchors.centerIn: parent; size: 18; color: Colors.primary }
        TapHandler { id: tap; onTapped: button.clicked() }
    }

    MapItem {
        id: map
        objectName: "mapItem"
        anchors.fill: parent
        tiles: tab.host.tilesFor(tab.model.mapType)
        tracks: tab.model.tracks
        onRegionReported: (lat, lon, dlat, dlon, heading) => tab.model.mapRegionChanged(lat, lon, dlat, dlon, heading)
        onHeadingResetDone: tab.model.headingResetDone()

        DragHandler {
            id: drag
            target: null
            property point last
            onActiveChanged: {
                last = Qt.point(0, 0)
                if (active) map.beginGesture(); else map.endGesture()
            }
            onTranslationChanged: {
                map.panBy(translation.x - last.x, translation.y - last.y)
                last = translation
            }
        }
        PinchHandler {
            target: null
            property real lastScale: 1
            property real lastRotation: 0
            onActiveChanged: {
                lastScale = 1
                lastRotation = rotation
                if (active) map.beginGesture(); else map.endGesture()
            }
            onActiveScaleChanged: {
                map.zoomAround(activeScale / lastScale, centroid.position.x, centroid.position.y)
                lastScale = activeScale
            }
            onRotationChanged: {
                map.rotateBy(lastRotation - rotation)
                lastRotation = rotation
            }
        }
        WheelHandler {
            onWheel: event => {
                if (!wheelEnd.running) map.beginGesture()
                wheelEnd.restart()
                map.zoomAround(Math.pow(2, event.angleDelta.y / 480), point.position.x, point.position.y)
            }
        }
        Timer { id: wheelEnd; interval: 250; onTriggered: map.endGesture() }

        PinLayer {
            id: pinPainter
            objectName: "pinLayer"
            anchors.fill: parent
            model: tab.model.pinModel
            mapView: map
            bodyColor: Colors.rgba(1, 1, 1, 0.95)
            selectedColor: Colors.blue
            textColor: Colors.primary
            selectedTextColor: "white"
            onlineColor: Colors.green
            recentColor: Colors.named("yellow")
            offlineColor: Colors.gray
            meBorderColor: Colors.blue
        }
        Repeater {
            model: tab.model.pinModel
            delegate: MapPin {
                mapView: map
                pinLayer: pinPainter
                onTapped: callsign => tab.model.annotationTapped(callsign)
            }
        }
    }

    Connections {
        target: tab.model
        function onRegionRequestChanged() {
            map.showRegion(tab.model.centerLatitude, tab.model.centerLongitude, tab.model.latitudeDelta,
                           tab.model.longitudeDelta, tab.model.regionAnimated)
        }
        function onHeadingChanged() { if (tab.model.shouldResetHeading) map.resetHeading() }
        function onShowUserDetailChanged() { if (tab.model.showUserDetail) detailSheet.open(); else detailSheet.close() }
        function onShowSettingsChanged() { if (tab.model.showSettings) settingsSheet.open(); else settingsSheet.close() }
    }
    // The map takes the region once it has a size.
    Component.onCompleted: {
        map.showRegion(tab.model.centerLatitude, tab.model.centerLongitude, tab.model.latitudeDelta,
                       tab.model.longitudeDelta, false)
        tab.model.appear()
    }

    // The top toolbar.
    Row {
        id: toolbar
        anchors { top: parent.top; left: parent.left; right: parent.right; topMargin: 8; leftMargin: 16; rightMargin: 16 }
        spacing: 12
        Rectangle {
            width: Math.min(480, toolbar.width - 3 * (36 + toolbar.spacing))
            height: 36
            radius: 10
            color: Colors.rgba(1, 1, 1, 0.95)
            border.color: Colors.rgba(0, 0, 0, 0.08)
            MapSymbol { id: glass; name: "magnifyingglass"; color: Colors.secondary; anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter } }
            TextField {
                id: search
                objectName: "searchField"
                anchors { left: glass.right; right: clear.left; verticalCenter: parent.verticalCenter; leftMargin: 4 }
                placeholderText: "搜索呼号"
                background: null
                text: tab.model.searchText
                onTextEdited: tab.model.searchText = text
            }
            MapSymbol {
                id: clear
                objectName: "clearSearch"
                visible: tab.model.searchText !== ""
                width: visible ? 24 : 0
                name: "xmark.circle.fill"; color: Colors.secondary
                anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                TapHandler { onTapped: tab.model.clearSearch() }
            }
        }
        ToolbarButton {
            objectName: "favoritesFilter"
            symbol: tab.model.favoritesOnly ? "star.fill" : "star"
            symbolColor: tab.model.favoritesOnly ? Colors.named("yellow") : Colors.primary
            onClicked: tab.model.favoritesOnly = !tab.model.favoritesOnly
        }
        ToolbarButton { objectName: "locateButton"; symbol: "location"; onClicked: tab.model.locate() }
        ToolbarButton { objectName: "settingsButton"; symbol: "gearshape"; onClicked: tab.model.showSettings = true }
    }

    // What a control could not do, and a map type the map cannot show.
    Column {
        anchors { top: toolbar.bottom; left: parent.left; right: parent.right; topMargin: 8; leftMargin: 16; rightMargin: 16 }
        spacing: 6
        Repeater {
            model: [["layerNotice", tab.host.layerNotice(tab.model.mapType)], ["notice", tab.model.notice]]
            delegate: Rectangle {
                required property var modelData
                objectName: modelData[0]
                visible: modelData[1] !== ""
                width: parent.width
                height: noticeText.implicitHeight + 16
                radius: 10
                color: Colors.rgba(0, 0, 0, 0.75)
                Text {
                    id: noticeText
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
                    text: parent.modelData[1]
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: "white"
                }
            }
        }
    }

    // Scale, attribution, compass and map types above the tags.
    MapScale {
        objectName: "mapScale"
        text: map.scaleText
        barWidth: map.scaleWidth
        anchors { left: parent.left; bottom: strip.top; leftMargin: 12; bottomMargin: 8 }
    }
    // The credit of the tiles drawn, once one is.
    Text {
        objectName: "attribution"
        readonly property string credit: tab.host.attributionFor(tab.model.mapType)
        visible: credit !== "" && map.tiles !== null && map.tiles.hasLoaded
        text: credit
        textFormat: Text.PlainText
        font.pixelSize: 9
        color: Colors.secondary
        anchors { horizontalCenter: parent.horizontalCenter; bottom: strip.top; bottomMargin: 2 }
    }
    Column {
        anchors { right: parent.right; bottom: strip.top; rightMargin: 12; bottomMargin: 8 }
        spacing: 8
        Compass {
            objectName: "compass"
            heading: tab.model.heading
            anchors.horizontalCenter: parent.horizontalCenter
            onTapped: tab.model.requestHeadingReset()
        }
        Rectangle {
            width: types.implicitWidth + 8; height: types.implicitHeight + 8
            radius: 8
            color: Colors.rgba(1, 1, 1, 0.95)
            border.color: Colors.rgba(0, 0, 0, 0.08)
            Column {
                id: types
                x: 4; y: 4
                spacing: 4
                Repeater {
                    model: [["map", 0], ["globe.asia.australia", 1], ["square.stack.3d.up", 2]]
                    delegate: Item {
                        required property var modelData
                        objectName: "mapType" + modelData[1]
                        width: 28; height: 28
                        scale: typeTap.pressed ? 0.9 : 1
                        MapSymbol {
                            anchors.centerIn: parent
                            name: parent.modelData[0]; size: 16
                            color: tab.model.mapType === parent.modelData[1] ? Colors.blue : Colors.primary
                        }
                        TapHandler { id: typeTap; onTapped: tab.model.mapType = parent.modelData[1] }
                    }
                }
            }
        }
    }

    CallsignTagStrip {
        id: strip
        objectName: "tagStrip"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        tags: tab.model.tagModel
        onSelected: callsign => tab.model.focusOn(callsign)
    }

    UserDetailSheet {
        id: detailSheet
        detail: tab.model.detail
        notice: tab.model.directionsNotice
        address: tab.model.addressToCopy
        copied: tab.model.addressCopied
        onClosed: tab.model.showUserDetail = false
        onNavigate: tab.model.navigateTo(tab.model.selectedCallsign)
        onCopyAddress: tab.model.copyDirectionsAddress()
        onToggleFavorite: tab.model.toggleFavorite(tab.model.selectedCallsign)
        onToggleTrack: tab.model.toggleTrack(tab.model.selectedCallsign)
    }
    LocationSettingsSheet {
        id: settingsSheet
        settings: tab.host.locationSettings
        onClosed: tab.model.showSettings = false
    }
}

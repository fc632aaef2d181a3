import QtQuick
import QtQuick.Layouts
import Veltrano.Voice
import Veltrano.Style

// The speaking status bar (and, with `preview`, its picker twin): who speaks,
// the level bars and dots, on a codec-coloured pill. Heights, colours and
// opacities come from C++; this file only places them.
Item {
    id: bar

    property string speaker
    property real level: 0
    property bool isOpus: false
    property string dmrID
    // The raw style in effect (the caller resolves the stored text).
    property string style: "symmetric"
    property bool preview: false
    property color baseColor: VoiceUi.barBackground(isOpus)

    readonly property var frame: VoiceUi.styleFrame(style)
    readonly property var group: VoiceUi.barGroup(style)
    readonly property string dmrText: preview ? "" : VoiceUi.dmrLine(style, dmrID)

    implicitHeight: content.implicitHeight + 2 * frame.paddingV
    implicitWidth: 300

    // The swing and the pulse are formulas of one clock, stepped at the
    // voice's cadence (the talk button's effect's) and only while the bar
    // can be seen: hidden, or in a hidden or minimised window, it animates
    // nothing. The bars follow the level at the same steps (the clock's
    // sample of it), never between them, and move by whole pixels.
    readonly property bool animating: visible && Window.visibility !== Window.Minimized
                                      && Window.visibility !== Window.Hidden
    // Hidden, it follows no level either: a hidden item that changes still
    // asks for a frame (the talker's own level reaches the hidden bar).
    FrameClock { id: clock; running: bar.animating; input: bar.animating ? bar.level : 0 }
    readonly property real shownLevel: clock.sampled
    readonly property real phase: VoiceUi.barPhase(clock.time)
    readonly property real pulseOpacity: VoiceUi.barPulse(clock.time)

    Rectangle {
        anchors.fill: parent
        radius: 25
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: bar.baseColor }
            GradientStop { position: 1; color: Qt.rgba(bar.baseColor.r, bar.baseColor.g, bar.baseColor.b, 0.85) }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 25
        color: "white"
        opacity: VoiceUi.pulseLayerOpacity(bar.pulseOpacity, bar.shownLevel)
    }

    component Bars: Item {
        id: bars
        property bool leftGroup: true
        readonly property int n: bar.group.bars
        readonly property real barW: bar.group.barWidth > 0 ? bar.group.barWidth
                                                            : Math.max(1, (width - bar.group.spacing * (n - 1)) / n)
        readonly property real firstX: Math.round((width - n * barW - (n - 1) * bar.group.spacing) / 2)
        implicitWidth: bar.group.frameWidth
        implicitHeight: bar.group.frameHeight
        // Placed by hand, centred: a positioner lays its row out again
        // whenever a bar's height changes, and asks for a frame of its own
        // for that after the one that showed the change.
        Repeater {
            model: bars.n
            Rectangle {
                readonly property int k: bar.style === "symmetric" ? VoiceUi.symmetricIndex(bars.leftGroup, index) : index
                x: bars.firstX + index * (bars.barW + bar.group.spacing)
                y: Math.round((bars.height - height) / 2)
                width: bars.barW
                radius: bar.group.radius
                height: VoiceUi.barHeight(bar.style, k, bar.shownLevel, bar.phase, bar.preview)
                color: bar.style === "classic" ? "white" : VoiceUi.barColor(bar.style, k, bar.shownLevel, bar.phase)
            }
        }
    }

    component Dots: Row {
        spacing: 4
        rightPadding: 4
        Repeater {
            model: 3
            Rectangle { width: 8; height: 8; radius: 4; color: "white"; opacity: VoiceUi.levelDotOpacity(index, bar.shownLevel) }
        }
    }

    // A line of the bar: the speaker's station and the DMR id are names
    // from outside, cut keeping their marks.
    component Label: FittedName {
        color: "white"
    }

    Item {
        id: content
        anchors.fill: parent
        anchors.leftMargin: bar.frame.paddingH
        anchors.rightMargin: bar.frame.paddingH
        anchors.topMargin: bar.frame.paddingV
        anchors.bottomMargin: bar.frame.paddingV
        implicitHeight: loader.item ? loader.item.implicitHeight : 0
        Loader {
            id: loader
            anchors.fill: parent
            sourceComponent: {
                switch (bar.style) {
                case "classic": case "standard": case "wideBar": return rowStyle
                case "textTop": return textTopStyle
                case "symmetric": return symmetricStyle
                default: return compactStyle
                }
            }
        }
    }

    Component {
        id: rowStyle
        RowLayout {
            spacing: bar.frame.spacing
            Bars { Layout.preferredWidth: implicitWidth; Layout.preferredHeight: implicitHeight }
            Column {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "speakerLine"
                    width: parent.width
                    name: VoiceUi.speakerLine(bar.speaker)
                    font.pixelSize: bar.style === "classic" ? 15 : 14
                    font.weight: Font.DemiBold
                }
                Label {
                    visible: bar.dmrText.length > 0
                    width: parent.width
                    name: bar.dmrText
                    font.pixelSize: 11
                    opacity: 0.7
                }
            }
            Dots {}
        }
    }

    Component {
        id: textTopStyle
        ColumnLayout {
            spacing: bar.frame.spacing
            RowLayout {
                Layout.fillWidth: true
                VoiceSymbol { name: "antenna.radiowaves.left.and.right"; size: 12; color: "white"; opacity: 0.9 }
                Label { objectName: "speakerLine"; name: VoiceUi.speakerLine(bar.speaker); font.pixelSize: 14; font.weight: Font.DemiBold; Layout.maximumWidth: 220 }
                Label { visible: bar.dmrText.length > 0; name: bar.dmrText; font.pixelSize: 11; opacity: 0.7 }
                Item { Layout.fillWidth: true }
                Dots {}
            }
            Bars { Layout.fillWidth: true; Layout.preferredHeight: 20 }
        }
    }

    Component {
        id: symmetricStyle
        RowLayout {
            spacing: 0
            Bars { leftGroup: true; Layout.preferredWidth: implicitWidth; Layout.preferredHeight: implicitHeight }
            Item { Layout.fillWidth: true }
            Column {
                spacing: 2
                Label { objectName: "speakerLine"; anchors.horizontalCenter: parent.horizontalCenter; name: VoiceUi.peerName(bar.speaker); font.pixelSize: 13; font.bold: true }
                Label { anchors.horizontalCenter: parent.horizontalCenter; name: "正在讲话"; font.pixelSize: 10; opacity: 0.8 }
                Label { visible: bar.dmrText.length > 0; anchors.horizontalCenter: parent.horizontalCenter; name: bar.dmrText; font.pixelSize: 10; opacity: 0.6 }
            }
            Item { Layout.fillWidth: true }
            Bars { leftGroup: false; Layout.preferredWidth: implicitWidth; Layout.preferredHeight: implicitHeight }
        }
    }

    Component {
        id: compactStyle
        RowLayout {
            spacing: bar.frame.spacing
            Bars { Layout.preferredWidth: implicitWidth; Layout.preferredHeight: implicitHeight }
            Label { objectName: "speakerLine"; name: VoiceUi.peerName(bar.speaker); font.pixelSize: 13; font.bold: true }
            Label { name: "正在讲话"; font.pixelSize: 12; opacity: 0.8 }
            Label { visible: bar.dmrText.length > 0; name: bar.dmrText; font.pixelSize: 11; opacity: 0.6; Layout.maximumWidth: 90 }
            Item { Layout.fillWidth: true }
            Rectangle { width: 6; height: 6; radius: 3; color: "white"; opacity: VoiceUi.compactDotOpacity(bar.shownLevel) }
        }
    }
}

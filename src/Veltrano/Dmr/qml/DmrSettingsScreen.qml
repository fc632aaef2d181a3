import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Dmr
import Veltrano.Style

// The DMR bridge settings: a grouped form over local copies that reach the
// stored settings only through "保存" or "监听"; the device token; the link
// section with 监听 / 取消监听 / 进入通话. The model holds every rule.
Rectangle {
    id: screen
    objectName: "dmrSettingsScreen"
    required property DmrSettingsModel settings
    readonly property var link: settings.link
    property bool showPassword: false
    // The navigation bar's back control.
    signal back()
    color: Colors.systemGroupedBackground

    Component.onCompleted: settings.shown()

    component Section: ColumnLayout {
        property string header
        default property alias rows: box.data
        Layout.fillWidth: true
        spacing: 6
        Text {
            visible: parent.header.length > 0
            Layout.leftMargin: 16
            text: parent.header
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Colors.secondary
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: box.implicitHeight
            radius: 10
            color: Colors.systemBackground
            ColumnLayout {
                id: box
                anchors { left: parent.left; right: parent.right }
                spacing: 0
            }
        }
    }
    component FormRow: Item {
        default property alias content: rowBox.data
        property bool separator: true
        Layout.fillWidth: true
        implicitHeight: Math.max(44, rowBox.implicitHeight + 12)
        RowLayout {
            id: rowBox
            anchors { left: parent.left; right: parent.right; leftMargin: 16; rightMargin: 16; verticalCenter: parent.verticalCenter }
            spacing: 8
        }
        Rectangle {
            visible: parent.separator
            anchors { bottom: parent.bottom; left: parent.left; leftMargin: 16; right: parent.right }
            height: 1
            color: Colors.systemGray6
        }
    }
    component Label17: Text {
        textFormat: Text.PlainText
        font.pixelSize: 17
        color: Colors.primary
    }
    component Stepper: Row {
        property int value
        property bool canDecrease
        property bool canIncrease
        signal decrease()
        signal increase()
        spacing: 6
        DmrSymbol {
            name: "minus.circle.fill"; size: 22
            color: parent.canDecrease ? Colors.blue : DmrUi.alpha(Colors.gray, 0.3)
            anchors.verticalCenter: parent.verticalCenter
            MouseArea { anchors.fill: parent; onClicked: parent.parent.decrease() }
        }
        Text {
            width: Math.max(30, implicitWidth)
            horizontalAlignment: Text.AlignHCenter
            text: String(parent.value)
            textFormat: Text.PlainText
            font { family: DmrUi.monoFamily; pixelSize: 17; weight: Font.DemiBold }
            color: Colors.primary
            anchors.verticalCenter: parent.verticalCenter
        }
        DmrSymbol {
            name: "plus.circle.fill"; size: 22
            color: parent.canIncrease ? Colors.blue : DmrUi.alpha(Colors.gray, 0.3)
            anchors.verticalCenter: parent.verticalCenter
            MouseArea { anchors.fill: parent; onClicked: parent.parent.increase() }
        }
    }
    component ActionButton: Item {
        property string symbol
        property string title
        property color tint
        property real extraPadding: 0
        signal tapped()
        Layout.fillWidth: true
        implicitHeight: 44 + 2 * extraPadding
        Row {
            anchors.centerIn: parent
            spacing: 6
            DmrSymbol { name: parent.parent.symbol; size: 14; color: parent.parent.tint; anchors.verticalCenter: parent.verticalCenter }
            Text { text: parent.parent.title; textFormat: Text.PlainText; font { pixelSize: 17; weight: Font.DemiBold } color: parent.parent.tint }
        }
        MouseArea { anchors.fill: parent; onClicked: parent.tapped() }
    }

    // Navigation bar: back, the inline title, "保存".
    Rectangle {
        id: navBar
        anchors { top: parent.top; left: parent.left; right: parent.right }
        height: 48
        color: Colors.systemGroupedBackground
        Item {
            objectName: "dmrSettingsBack"
            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
            implicitWidth: backRow.implicitWidth
            implicitHeight: backRow.implicitHeight
            Row {
                id: backRow
                DmrSymbol { name: "chevron.left"; size: 24; color: Colors.blue }
                Text { text: "返回"; textFormat: Text.PlainText; font.pixelSize: 17; color: Colors.blue; anchors.verticalCenter: parent.verticalCenter }
            }
            MouseArea { anchors.fill: parent; anchors.margins: -6; onClicked: screen.back() }
        }
        Text {
            anchors.centerIn: parent
            text: "KZVDMR"
            textFormat: Text.PlainText
            font { pixelSize: 17; weight: Font.DemiBold }
            color: Colors.primary
        }
        Text {
            objectName: "dmrSettingsSave"
            anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
            text: "保存"
            textFormat: Text.PlainText
            font { pixelSize: 17; weight: Font.DemiBold }
            color: Colors.blue
            MouseArea { anchors.fill: parent; anchors.margins: -8; onClicked: screen.settings.save() }
        }
    }

    Flickable {
        id: flick
        anchors { top: navBar.bottom; left: parent.left; right: parent.right; bottom: parent.bottom }
        contentWidth: width
        contentHeight: form.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: form
            x: Math.max(16, (flick.width - width) / 2)
            y: 8
            width: Math.min(flick.width - 32, 640)
            spacing: 22

            Section {
                header: "DMR 信息"
                FormRow {
                    TextField {
                        objectName: "dmrCallsignField"
                        Layout.fillWidth: true
                        placeholderText: "呼号"
                        text: screen.settings.callsign
                        onTextEdited: screen.settings.callsign = text
                        inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
                        background: null
                    }
                }
                FormRow {
                    TextField {
                        objectName: "dmrIdField"
                        Layout.fillWidth: true
                        placeholderText: "DMR ID"
                        text: screen.settings.dmrID
                        onTextEdited: screen.settings.dmrID = text
                        inputMethodHints: Qt.ImhDigitsOnly
                        background: null
                    }
                }
                FormRow {
                    Label17 { text: "ESSID" }
                    Item { Layout.fillWidth: true }
                    Stepper {
                        objectName: "dmrEssidStepper"
                        value: screen.settings.essid
                        canDecrease: screen.settings.essid > 0
                        canIncrease: screen.settings.essid < 99
                        onDecrease: screen.settings.stepEssid(-1)
                        onIncrease: screen.settings.stepEssid(1)
                    }
                }
                FormRow {
                    visible: screen.settings.essidLine.length > 0
                    Text {
                        objectName: "dmrEssidLine"
                        Layout.fillWidth: true
                        text: screen.settings.essidLine
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: Colors.secondary
                    }
                }
                FormRow {
                    separator: false
                    TextField {
                        objectName: "dmrPasswordField"
                        Layout.fillWidth: true
                        placeholderText: "热点密码"
                        text: screen.settings.password
                        onTextEdited: screen.settings.password = text
                        echoMode: screen.showPassword ? TextInput.Normal : TextInput.Password
                        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                        background: null
                    }
                    DmrSymbol {
                        objectName: "dmrPasswordEye"
                        name: screen.showPassword ? "eye.slash" : "eye"
                        size: 20
                        color: Colors.gray
                        MouseArea { anchors.fill: parent; anchors.margins: -8; onClicked: screen.showPassword = !screen.showPassword }
                    }
                }
            }

            Section {
                header: "DMR 网络"
                FormRow {
                    Label17 { text: "网络类型" }
                    Item { Layout.fillWidth: true }
                    ComboBox {
                        objectName: "dmrNetworkPicker"
                        implicitWidth: 180
                        model: screen.settings.networkNames
                        currentIndex: screen.settings.networkIndex
                        onActivated: (index) => screen.settings.networkIndex = index
                    }
                }
                FormRow {
                    Text {
                        objectName: "dmrNetworkHint"
                        Layout.fillWidth: true
                        text: screen.settings.hint
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: Colors.secondary
                    }
                }
                FormRow {
                    visible: screen.settings.talkGroupOptions.length > 0
                    Label17 { text: "Talk Group" }
                    Item { Layout.fillWidth: true }
                    ComboBox {
                        objectName: "dmrTalkGroupPicker"
                        implicitWidth: 200
                        model: screen.settings.talkGroupOptions
                        textRole: "text"
                        currentIndex: screen.settings.talkGroupIndex
                        displayText: currentIndex < 0 ? String(screen.settings.talkgroup) : currentText
                        onActivated: (index) => screen.settings.talkgroup = screen.settings.talkGroupOptions[index].tgID
                    }
                }
                FormRow {
                    Label17 { text: "自定义 TG" }
                    Item { Layout.fillWidth: true }
                    TextField {
                        objectName: "dmrCustomTGField"
                        Layout.preferredWidth: 100
                        horizontalAlignment: TextInput.AlignRight
                        placeholderText: "46001"
                        text: screen.settings.customTG
                        onTextEdited: screen.settings.customTG = text
                        inputMethodHints: Qt.ImhDigitsOnly
                        background: null
                    }
                }
                FormRow {
                    TextField {
                        objectName: "dmrServerField"
                        Layout.fillWidth: true
                        placeholderText: "服务器"
                        text: screen.settings.dmrServer
                        onTextEdited: screen.settings.dmrServer = text
                        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                        background: null
                    }
                }
                FormRow {
                    Label17 { text: "端口" }
                    Item { Layout.fillWidth: true }
                    TextField {
                        objectName: "dmrPortField"
                        Layout.preferredWidth: 100
                        horizontalAlignment: TextInput.AlignRight
                        placeholderText: "62031"
                        text: screen.settings.dmrPort
                        onTextEdited: screen.settings.dmrPort = text
                        onEditingFinished: text = Qt.binding(() => screen.settings.dmrPort)
                        inputMethodHints: Qt.ImhDigitsOnly
                        background: null
                    }
                }
                FormRow {
                    visible: screen.settings.showsModule
                    Label17 { text: "反射器模块" }
                    Item { Layout.fillWidth: true }
                    TextField {
                        objectName: "dmrModuleField"
                        Layout.preferredWidth: 60
                        horizontalAlignment: TextInput.AlignRight
                        placeholderText: "B"
                        text: screen.settings.module
                        onTextEdited: { screen.settings.module = text; text = Qt.binding(() => screen.settings.module) }
                        inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
                        background: null
                    }
                }
                FormRow {
                    Label17 { text: "Color Code" }
                    Item { Layout.fillWidth: true }
                    Stepper {
                        objectName: "dmrColorCode"
                        value: screen.settings.colorCode
                        canDecrease: screen.settings.colorCodeCanDecrease
                        canIncrease: screen.settings.colorCodeCanIncrease
                        onDecrease: screen.settings.decreaseColorCode()
                        onIncrease: screen.settings.increaseColorCode()
                    }
                }
                FormRow {
                    separator: false
                    Label17 { text: "Slot" }
                    Item { Layout.fillWidth: true }
                    Stepper {
                        objectName: "dmrSlot"
                        value: screen.settings.slot
                        canDecrease: screen.settings.slotCanDecrease
                        canIncrease: screen.settings.slotCanIncrease
                        onDecrease: screen.settings.decreaseSlot()
                        onIncrease: screen.settings.increaseSlot()
                    }
                }
            }

            Section {
                header: "设备标识"
                FormRow {
                    separator: false
                    Text {
                        objectName: "dmrDeviceToken"
                        Layout.fillWidth: true
                        text: screen.settings.deviceTokenText
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font { family: DmrUi.monoFamily; pixelSize: 12 }
                        color: Colors.secondary
                    }
                    DmrSymbol {
                        objectName: "dmrCopyToken"
                        visible: screen.settings.canCopyToken
                        name: screen.settings.showCopiedToast ? "checkmark" : "doc.on.doc"
                        size: 18
                        color: screen.settings.showCopiedToast ? Colors.green : Colors.blue
                        MouseArea { anchors.fill: parent; anchors.margins: -8; onClicked: screen.settings.copyToken() }
                    }
                }
                FormRow {
                    visible: screen.settings.secretsNotice !== ""
                    separator: false
                    Text {
                        objectName: "dmrSecretsNotice"
                        Layout.fillWidth: true
                        text: screen.settings.secretsNotice
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: Colors.red
                    }
                }
            }

            Section {
                FormRow {
                    Rectangle { width: 12; height: 12; radius: 6; color: screen.link.color }
                    Text {
                        objectName: "dmrLinkStatus"
                        Layout.fillWidth: true
                        text: screen.link.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 15
                        color: Colors.secondary
                    }
                    Text {
                        text: screen.link.dmrState
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: Colors.secondary
                    }
                }
                ActionButton {
                    objectName: "dmrListen"
                    visible: screen.link.controls === "listen"
                    symbol: "antenna.radiowaves.left.and.right"
                    title: "监听"
                    tint: Colors.blue
                    onTapped: screen.settings.listen()
                }
                Item {
                    visible: screen.link.controls === "connecting"
                    Layout.fillWidth: true
                    implicitHeight: 44
                    Row {
                        anchors.centerIn: parent
                        spacing: 6
                        BusyIndicator { running: parent.parent.visible; width: 22; height: 22; anchors.verticalCenter: parent.verticalCenter }
                        Text { objectName: "dmrLinkBusy"; text: screen.link.busyText; textFormat: Text.PlainText; font { pixelSize: 17; weight: Font.DemiBold } color: Colors.secondary; anchors.verticalCenter: parent.verticalCenter }
                    }
                }
                ActionButton {
                    objectName: "dmrStopRetrying"
                    visible: screen.link.controls === "retrying"
                    symbol: "antenna.radiowaves.left.and.right.slash"
                    title: "停止重试"
                    tint: Colors.red
                    onTapped: screen.settings.stopListening()
                }
                ActionButton {
                    objectName: "dmrStopListening"
                    visible: screen.link.controls === "linked"
                    symbol: "antenna.radiowaves.left.and.right.slash"
                    title: "取消监听"
                    tint: Colors.red
                    onTapped: screen.settings.stopListening()
                }
                Rectangle { visible: screen.link.controls === "linked"; Layout.fillWidth: true; Layout.leftMargin: 16; implicitHeight: 1; color: Colors.systemGray6 }
                ActionButton {
                    objectName: "dmrEnterRoom"
                    visible: screen.link.controls === "linked"
                    symbol: "phone.fill"
                    title: "进入通话"
                    tint: Colors.green
                    extraPadding: 4
                    onTapped: screen.settings.enterRoom()
                }
            }

            Section {
                FormRow {
                    separator: false
                    Text {
                        Layout.fillWidth: true
                        objectName: "dmrTokenNote"
                        text: screen.settings.tokenNote
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: Colors.secondary
                    }
                }
            }
        }
    }

    // The saved toast, 40 above the bottom edge.
    Rectangle {
        id: toast
        objectName: "dmrSavedToast"
        anchors.horizontalCenter: parent.horizontalCenter
        y: screen.settings.showSavedToast ? parent.height - height - 40 : parent.height
        opacity: screen.settings.showSavedToast ? 1 : 0
        visible: opacity > 0
        width: toastRow.implicitWidth + 40
        height: toastRow.implicitHeight + 20
        radius: 20
        color: Qt.rgba(0.97, 0.97, 0.98, 0.98)
        border.width: 1
        border.color: Colors.systemGray6
        Behavior on y { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        Row {
            id: toastRow
            anchors.centerIn: parent
            spacing: 6
            DmrSymbol { name: "checkmark.circle.fill"; size: 17; color: Colors.green; anchors.verticalCenter: parent.verticalCenter }
            Text { text: "已保存"; textFormat: Text.PlainText; font { pixelSize: 15; weight: Font.Medium } color: Colors.primary }
        }
    }
}

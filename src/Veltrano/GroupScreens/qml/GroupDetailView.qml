import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Groups

// One group: header with join, search and online switch, the user's devices
// of other groups, the device cards, the action overlay, alerts and sheets.
Rectangle {
    id: screen
    required property GroupDetailModel model
    signal back()
    color: Colors.systemGroupedBackground

    Connections {
        target: screen.model
        function onCloseRequested() { screen.back() }
    }

    component Glyph: Text {
        property string name
        property real size: 16
        text: Symbols.glyph(name); font.family: Symbols.fontFamily; font.pixelSize: size; textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter; horizontalAlignment: Text.AlignHCenter
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 44
            color: "white"
            RowLayout {
                anchors { fill: parent; leftMargin: 8; rightMargin: 8 }
                Glyph { objectName: "detailBack"; name: "chevron.backward"; size: 18; Layout.preferredWidth: 44; MouseArea { anchors.fill: parent; onClicked: screen.back() } }
                FittedName { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; name: screen.model.groupName; font.pixelSize: 17; font.weight: Font.DemiBold }
                Glyph { objectName: "editGroupButton"; visible: screen.model.isAdmin; name: "pencil"; color: Colors.blue; Layout.preferredWidth: 44; MouseArea { anchors.fill: parent; onClicked: screen.model.openGroupEdit() } }
                Glyph { objectName: "detailRefresh"; name: "arrow.clockwise"; Layout.preferredWidth: 44; MouseArea { anchors.fill: parent; onClicked: screen.model.loadDevices() } }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: headerRow.implicitHeight + 32
            color: Qt.rgba(Colors.blue.r, Colors.blue.g, Colors.blue.b, 0.08)
            RowLayout {
                id: headerRow
                anchors { fill: parent; margins: 16 }
                spacing: 16
                Rectangle {
                    width: 70; height: 70; radius: 16; color: Colors.blue
                    Glyph { anchors.centerIn: parent; name: screen.model.typeIcon; size: 28; color: "white" }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    FittedName { Layout.fillWidth: true; name: screen.model.group.id + " - " + screen.model.groupName; font.pixelSize: 18; font.weight: Font.DemiBold }
                    Text { text: "类型: " + screen.model.typeName; textFormat: Text.PlainText; font.pixelSize: 14; color: Colors.secondary }
                    RowLayout {
                        spacing: 6
                        Rectangle { width: 10; height: 10; radius: 5; color: Colors.green }
                        Text { text: "在线: " + screen.model.group.onlineCount + "/" + screen.model.group.memberCount; textFormat: Text.PlainText; font.pixelSize: 14; color: Colors.secondary }
                    }
                }
                Rectangle {
                    objectName: "detailJoin"
                    implicitWidth: joinText.implicitWidth + 40
                    implicitHeight: joinText.implicitHeight + 20
                    radius: 20
                    color: screen.model.isCurrent ? Qt.rgba(0.56, 0.56, 0.58, 0.6) : Colors.blue
                    Text { id: joinText; anchors.centerIn: parent; text: screen.model.joinText; textFormat: Text.PlainText; font.pixelSize: 14; font.weight: Font.Medium; color: "white" }
                    MouseArea { anchors.fill: parent; enabled: !screen.model.isCurrent; onClicked: screen.model.joinGroup() }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.topMargin: 12; Layout.bottomMargin: 12
            spacing: 12
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 48
                radius: 12
                color: Colors.systemGray6
                RowLayout {
                    anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
                    spacing: 12
                    Glyph { name: "magnifyingglass"; size: 18; color: Colors.gray }
                    TextField {
                        objectName: "deviceSearch"
                        Layout.fillWidth: true
                        background: null
                        placeholderText: "搜索呼号或设备名称..."
                        text: screen.model.searchText
                        onTextEdited: screen.model.searchText = text
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Rectangle { width: 8; height: 8; radius: 4; color: Colors.green }
                Text { Layout.fillWidth: true; text: "只显示在线"; textFormat: Text.PlainText; font.pixelSize: 14; color: Colors.secondary }
                Switch {
                    id: onlineSwitch
                    objectName: "onlineOnly"
                    checked: screen.model.showOnlyOnline
                    onToggled: screen.model.showOnlyOnline = checked
                    indicator: Rectangle {
                        objectName: "onlineOnlyTrack"
                        implicitWidth: 51; implicitHeight: 31
                        x: onlineSwitch.leftPadding
                        y: (onlineSwitch.height - height) / 2
                        radius: height / 2
                        color: onlineSwitch.checked ? Colors.green : Colors.systemGray3
                        Rectangle {
                            width: 27; height: 27; radius: 13.5; y: 2
                            x: onlineSwitch.checked ? parent.width - width - 2 : 2
                            color: "white"
                            border.color: Qt.rgba(0, 0, 0, 0.08)
                            Behavior on x { NumberAnimation { duration: 150 } }
                        }
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator { anchors.centerIn: parent; running: screen.model.isLoading; visible: running }

            ColumnLayout {
                objectName: "detailFailure"
                anchors.centerIn: parent
                width: parent.width - 32
                visible: screen.model.failureShown
                spacing: 16
                Glyph { Layout.alignment: Qt.AlignHCenter; name: "exclamationmark.triangle"; size: 48; color: Colors.red; opacity: 0.6 }
                Text { Layout.fillWidth: true; horizontalAlignment: Text.AlignHCenter; wrapMode: Text.Wrap; text: screen.model.errorMessage; textFormat: Text.PlainText; color: Colors.red }
                Button { Layout.alignment: Qt.AlignHCenter; text: "重试"; highlighted: true; onClicked: screen.model.loadDevices() }
            }

            ListView {
                id: list
                objectName: "deviceList"
                anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
                visible: screen.model.listShown
                clip: true
                spacing: 8
                model: screen.model.deviceCards
                ScrollBar.vertical: ScrollBar {}
                // The header sits above the first card, so the list rests at
                // originY, not 0: only the overshoot past it is a pull.
                onDragEnded: screen.model.pullReleased(originY - contentY)
                header: Column {
                    id: listHeader
                    objectName: "deviceListHeader"
                    width: list.width
                    spacing: 8
                    bottomPadding: 8
                    // The header grows upwards from the first card: a list
                    // resting at its top stays there, so a section that opens
                    // or arrives is seen whole rather than above the view.
                    property real lastHeight: 0
                    property bool ready: false
                    Component.onCompleted: { lastHeight = height; ready = true }
                    onHeightChanged: {
                        if (!ready) return
                        const wasAtTop = list.contentY <= -lastHeight + 1
                        lastHeight = height
                        if (wasAtTop) Qt.callLater(list.positionViewAtBeginning)
                    }
                    Rectangle {
                        visible: screen.model.myDevicesNotInGroup.length > 0
                        objectName: "myDevicesHeader"
                        width: parent.width
                        height: 44
                        radius: 12
                        color: Qt.rgba(Colors.blue.r, Colors.blue.g, Colors.blue.b, 0.08)
                        RowLayout {
                            anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
                            Glyph { name: "plus.circle.fill"; color: Colors.blue }
                            Text { text: "我的设备加入"; textFormat: Text.PlainText; font.pixelSize: 15; font.weight: Font.Medium }
                            Text { Layout.fillWidth: true; text: "(" + screen.model.myDevicesNotInGroup.length + ")"; textFormat: Text.PlainText; font.pixelSize: 13; color: Colors.secondary }
                            Glyph { name: screen.model.myDevicesExpanded ? "chevron.up" : "chevron.down"; size: 14; color: Colors.gray }
                        }
                        MouseArea { anchors.fill: parent; onClicked: screen.model.myDevicesExpanded = !screen.model.myDevicesExpanded }
                    }
                    // The rows open and close in 0.2 s.
                    Item {
                        objectName: "myDevicesRows"
                        width: parent.width
                        visible: height > 0
                        clip: true
                        height: screen.model.myDevicesExpanded ? myRows.implicitHeight : 0
                        Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                        Column {
                            id: myRows
                            width: parent.width
                            spacing: 8
                            Repeater {
                                model: screen.model.myDevicesNotInGroup
                                delegate: Rectangle {
                                    required property var modelData
                                    objectName: "myDeviceRow"
                                    width: myRows.width
                                    height: 56
                                    radius: 10
                                    color: "white"
                                    RowLayout {
                                        anchors { fill: parent; leftMargin: 12; rightMargin: 12 }
                                        Text {
                                            Layout.preferredWidth: 30
                                            horizontalAlignment: Text.AlignHCenter
                                            text: Symbols.glyph(modelData.icon); textFormat: Text.PlainText
                                            font.family: Symbols.fontFamily; font.pixelSize: 16
                                            color: modelData.isOnline ? Colors.green : Colors.gray
                                        }
                                        ColumnLayout {
                                            Layout.fillWidth: true
                                            spacing: 2
                                            RowLayout {
                                                Layout.fillWidth: true
                                                spacing: 6
                                                Text { objectName: "myDeviceTitle"; text: modelData.title; textFormat: Text.PlainText; font.pixelSize: 14; font.weight: Font.Medium }
                                                FittedName { Layout.fillWidth: true; name: modelData.groupName; visible: name !== ""; font.pixelSize: 12; color: Colors.orange }
                                                // Holds the row's width when there is no group name.
                                                Item { Layout.fillWidth: true; visible: modelData.groupName === "" }
                                            }
                                            FittedName { Layout.fillWidth: true; visible: modelData.nickname !== ""; name: modelData.nickname; font.pixelSize: 12; color: Colors.secondary }
                                        }
                                        Rectangle {
                                            objectName: "myDeviceJoin"
                                            implicitWidth: 56; implicitHeight: 28; radius: 14; color: Colors.blue
                                            Text { anchors.centerIn: parent; text: "加入"; textFormat: Text.PlainText; font.pixelSize: 13; font.weight: Font.Medium; color: "white" }
                                            MouseArea { anchors.fill: parent; onClicked: screen.model.moveDeviceToCurrentGroup(modelData.id) }
                                        }
                                    }
                                }
                            }
                        }
                    }
                    Text {
                        visible: list.count === 0
                        width: parent.width
                        topPadding: 40; bottomPadding: 40
                        horizontalAlignment: Text.AlignHCenter
                        text: screen.model.emptyText
                        textFormat: Text.PlainText
                        color: Colors.gray
                    }
                }
                delegate: DeviceCard {
                    required property var modelData
                    width: list.width
                    card: modelData
                    onCommand: (action) => screen.command(action, modelData.id)
                }
            }
        }
    }

    property int pendingDevice: -1
    function command(action, deviceId) {
        switch (action) {
        case "muteReceive": model.toggleMuteReceive(deviceId); break
        case "muteTransmit": model.toggleMuteTransmit(deviceId); break
        case "edit": model.openDeviceEdit(deviceId); break
        case "at": model.openATConsole(deviceId); break
        case "changeGroup": pendingDevice = deviceId; changeGroupDialog.open(); break
        case "delete": pendingDevice = deviceId; deleteDialog.open(); break
        }
    }

    Rectangle {
        objectName: "operationOverlay"
        anchors.fill: parent
        visible: screen.model.isOperating
        color: Qt.rgba(0, 0, 0, 0.3)
        MouseArea { anchors.fill: parent }
        BusyIndicator { anchors.centerIn: parent; scale: 1.5; running: parent.visible }
    }

    Dialog {
        id: changeGroupDialog
        objectName: "changeGroupDialog"
        anchors.centerIn: parent
        width: Math.min((parent ? parent.width : 408) - 48, 360)
        modal: true
        focus: true
        title: "选择目标群组"
        onClosed: screen.pendingDevice = -1
        contentItem: ColumnLayout {
            Text { Layout.fillWidth: true; wrapMode: Text.Wrap; text: screen.model.changeGroupQuestion(screen.pendingDevice); textFormat: Text.PlainText }
            Repeater {
                model: screen.model.targetGroups
                delegate: Button {
                    required property var modelData
                    Layout.fillWidth: true
                    text: modelData.shownName
                    onClicked: { screen.model.changeDeviceGroup(screen.pendingDevice, modelData.id); changeGroupDialog.close() }
                }
            }
            Button { Layout.fillWidth: true; text: "取消"; onClicked: changeGroupDialog.close() }
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteDeviceDialog"
        anchors.centerIn: parent
        width: Math.min((parent ? parent.width : 408) - 48, 360)
        modal: true
        focus: true
        title: "删除设备"
        onClosed: screen.pendingDevice = -1
        contentItem: ColumnLayout {
            Text { Layout.fillWidth: true; wrapMode: Text.Wrap; text: screen.model.deleteQuestion(screen.pendingDevice); textFormat: Text.PlainText }
            RowLayout {
                Button { Layout.fillWidth: true; text: "取消"; onClicked: deleteDialog.close() }
                Button { Layout.fillWidth: true; text: "删除"; palette.buttonText: Colors.red; onClicked: { screen.model.deleteDevice(screen.pendingDevice); deleteDialog.close() } }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: screen.model.groupEdit !== null
        sourceComponent: GroupEditSheet { form: screen.model.groupEdit; onCancel: screen.model.closeSheets() }
    }
    Loader {
        anchors.fill: parent
        active: screen.model.deviceEdit !== null
        sourceComponent: DeviceEditSheet { form: screen.model.deviceEdit; onCancel: screen.model.closeSheets() }
    }
    Loader {
        anchors.fill: parent
        active: screen.model.atConsole !== null
        sourceComponent: ATCommandSheet { atConsole: screen.model.atConsole; onClose: screen.model.closeSheets() }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrano.Style
import Veltrano.Groups

// The groups tab: search, the grid of cards with the DMR card second, the
// create sheet and the detail screen of a tapped card.
Item {
    id: tabView
    required property GroupsTabModel model
    // The shell's seam, where the app put the DMR bridge's own card; without
    // it (the tab on its own) a stand-in card enters the room.
    property QtObject talkTab: null
    signal enterConferenceMode()

    Connections {
        target: tabView.model
        function onEnterConferenceMode() { tabView.enterConferenceMode() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: tabView.model.detail === null

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 44
                radius: 12
                color: "white"
                RowLayout {
                    anchors { fill: parent; leftMargin: 12; rightMargin: 12 }
                    Text { text: Symbols.glyph("magnifyingglass"); font.family: Symbols.fontFamily; font.pixelSize: 18; color: Colors.gray; textFormat: Text.PlainText }
                    TextField {
                        objectName: "groupSearch"
                        Layout.fillWidth: true
                        placeholderText: "搜索群组名称或ID..."
                        background: null
                        text: tabView.model.searchText
                        onTextEdited: tabView.model.searchText = text
                    }
                }
            }
            Text {
                objectName: "createGroupButton"
                visible: tabView.model.isAdmin
                text: Symbols.glyph("plus.circle.fill"); font.family: Symbols.fontFamily; font.pixelSize: 32
                color: Colors.blue; textFormat: Text.PlainText
                MouseArea { anchors.fill: parent; onClicked: tabView.model.openCreateForm() }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // No groups: the empty state still scrolls, so pulling it down
            // reloads the list as pulling the grid does.
            Flickable {
                id: emptyArea
                objectName: "groupsEmptyArea"
                anchors.fill: parent
                visible: tabView.model.isEmpty
                contentWidth: width
                contentHeight: height
                boundsBehavior: Flickable.DragAndOvershootBounds
                flickableDirection: Flickable.VerticalFlick
                onDragEnded: tabView.model.pullReleased(-contentY)
                Column {
                    objectName: "groupsEmpty"
                    anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 100 }
                    spacing: 16
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: Symbols.glyph("person.3.fill"); font.family: Symbols.fontFamily; font.pixelSize: 60; color: Colors.gray; opacity: 0.5; textFormat: Text.PlainText }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: "暂无群组"; color: Colors.gray; textFormat: Text.PlainText }
                }
            }

            GridView {
                id: grid
                objectName: "groupsGrid"
                anchors { fill: parent; leftMargin: 16; rightMargin: 8 }
                visible: !tabView.model.isEmpty
                clip: true
                readonly property int columns: width > 900 ? 4 : 2
                cellWidth: width / columns
                cellHeight: 176
                model: tabView.model.cells
                ScrollBar.vertical: ScrollBar {}
                // Pulling down past the top reloads the list.
                onDragEnded: tabView.model.pullReleased(originY - contentY)
                delegate: Item {
                    id: cellItem
                    width: grid.cellWidth
                    height: grid.cellHeight
                    required property var modelData
                    Loader {
                        anchors { fill: parent; rightMargin: 8; bottomMargin: 16 }
                        sourceComponent: cellItem.modelData.kind === "group" ? groupCard : dmrCard
                    }
                    Component {
                        id: groupCard
                        GroupCard {
                            cell: cellItem.modelData
                            onJoin: tabView.model.joinGroup(cellItem.modelData.id)
                            onOpen: tabView.model.openDetail(cellItem.modelData.id)
                            onPressEnded: tabView.model.pressEnded()
                            onEnterConference: tabView.model.enterConference(cellItem.modelData.id)
                        }
                    }
                    Component {
                        id: dmrCard
                        Item {
                            Loader {
                                id: dmrEntry
                                anchors.fill: parent
                                active: tabView.talkTab !== null && tabView.talkTab.hasDmrEntry
                                Component.onCompleted: if (active) setSource(tabView.talkTab.dmrEntrySource, tabView.talkTab.dmrEntryProperties)
                            }
                            Connections {
                                target: dmrEntry.item
                                ignoreUnknownSignals: true
                                function onEnterRoom() { tabView.model.enterDmr() }
                            }
                            DmrStandInCard {
                                anchors.fill: parent
                                visible: !dmrEntry.active
                                onEnter: tabView.model.enterDmr()
                            }
                        }
                    }
                }
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: tabView.model.detail !== null
        sourceComponent: GroupDetailView {
            model: tabView.model.detail
            onBack: tabView.model.closeDetail()
        }
    }

    Loader {
        anchors.fill: parent
        active: tabView.model.createForm !== null
        sourceComponent: GroupEditSheet {
            form: tabView.model.createForm
            onCancel: tabView.model.closeCreateForm()
        }
    }
}

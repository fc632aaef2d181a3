import QtQuick
import QtQuick.Controls
import Veltrano.Style
import Veltrano.Admin

// "注册管理": registration requests, newest first, with the review sheet.
// Loads afresh each time it is shown.
Rectangle {
    id: screen
    required property RegistrationListModel registrations
    signal exitRequested()
    color: Colors.systemGroupedBackground
    Component.onCompleted: registrations.show()

    AdminBar {
        id: bar
        anchors { top: parent.top; left: parent.left; right: parent.right }
        title: "注册管理"
        onBack: screen.exitRequested()
        onRefresh: screen.registrations.load()
    }

    Item {
        id: body
        anchors { top: bar.bottom; topMargin: 12; left: parent.left; right: parent.right; bottom: errorText.visible ? errorText.top : parent.bottom }
        BusyIndicator {
            objectName: "registrationsLoading"
            anchors.centerIn: parent
            scale: 1.5
            visible: screen.registrations.body === "loading"
            running: visible
        }
        Column {
            objectName: "registrationsEmpty"
            anchors.centerIn: parent
            spacing: 12
            visible: screen.registrations.body === "empty"
            AdminSymbol { anchors.horizontalCenter: parent.horizontalCenter; name: "person.crop.circle.badge.questionmark"; size: 56; color: Colors.gray }
            Text { anchors.horizontalCenter: parent.horizontalCenter; text: "暂无注册申请"; textFormat: Text.PlainText; font.pixelSize: 16; color: Colors.gray }
        }
        ListView {
            objectName: "registrationList"
            anchors { top: parent.top; bottom: parent.bottom; horizontalCenter: parent.horizontalCenter }
            width: Math.min(parent.width - 32, 760)
            visible: screen.registrations.body === "list"
            clip: true
            spacing: 12
            model: screen.registrations
            footer: Item { height: 20 }
            delegate: RegistrationCard {
                width: ListView.view.width
                onReviewRequested: screen.registrations.openReview(registrationId)
                onDeleteRequested: screen.registrations.deleteRegistration(registrationId)
            }
        }
    }

    Text {
        id: errorText
        objectName: "registrationsError"
        anchors { bottom: parent.bottom; left: parent.left; right: parent.right; margins: 16 }
        visible: screen.registrations.errorMessage !== ""
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        text: screen.registrations.errorMessage; textFormat: Text.PlainText
        font.pixelSize: 14; color: Colors.red
    }

    RegistrationReviewSheet { form: screen.registrations.review }
}

import QtQuick
Item {
    required property QtObject updateService
    visible: updateService.showUpdateAlert
}

import QtQuick
Item {
    required property QtObject form
}

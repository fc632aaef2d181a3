import QtQuick
Item {
    visible: captionText.length > 0
}

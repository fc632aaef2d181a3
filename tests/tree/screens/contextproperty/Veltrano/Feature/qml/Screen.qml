import QtQuick
Item { visible: radioHost.showsRadio("yaesu") }

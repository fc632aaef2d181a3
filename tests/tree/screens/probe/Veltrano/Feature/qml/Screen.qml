import QtQuick
Item { visible: typeof voiceActions !== "undefined" }

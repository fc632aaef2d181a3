import QtQuick
Loader { source: "qrc:/veltrano/voice/RadioVoiceScreen.qml" }

import QtQuick
import Veltrano.Conference

// The room's full-screen backdrop: the dark gradient with drifting dots.
// It moves only while `running` and on screen.
ParticleField {
    objectName: "conferenceBackground"
}

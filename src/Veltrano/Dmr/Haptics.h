#pragma once

// Impact feedback of the DMR screens. The phone plays one at the moment of
// an action; the desktop has no such device, so each is only recorded (the
// tests read the record).

#include <QList>

namespace ptt::dmr {

enum class HapticStyle { light, medium, heavy };

class HapticLog {
public:
    void play(HapticStyle style) { played_.append(style); }
    const QList<HapticStyle>& played() const { return played_; }

private:
    QList<HapticStyle> played_;
};

}  // namespace ptt::dmr

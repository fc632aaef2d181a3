#include "Veltrano/Core/PTTViewModelTypes.h"

namespace ptt {

namespace {
const char* describe(PTTViewModelError::Kind kind) {
    switch (kind) {
        case PTTViewModelError::Kind::notLoggedIn:
            return "请先登录";
        case PTTViewModelError::Kind::joinGroupFailed:
            return "加入群组失败";
    }
    return "";
}
}  // namespace

QString ptt_mode::displayName(PTTMode m) {
    return m == PTTMode::holdToTalk ? QStringLiteral("按住说话") : QStringLiteral("点击说话");
}

PTTViewModelError::PTTViewModelError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}

}  // namespace ptt

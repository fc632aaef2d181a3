#pragma once

// Shared by the radio session's tests: access to the station identity of
// the view model and the session's request counter, and the radio messages
// a voice service was given, parsed.

#include <QJsonDocument>
#include <QJsonObject>

#include <string>
#include <vector>

#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Radio/YaesuViewModel.h"
#include "support/qt/PTTViewModelTestAccess.h"

namespace ptt {

struct YaesuViewModelTestAccess {
    static void setRequestCounter(YaesuViewModel& session, uint32_t value) { session.reqCounter_ = value; }
};

}  // namespace ptt

namespace ptt::test {

// The "[json]" texts among `texts`, as objects; anything else is skipped.
inline std::vector<QJsonObject> radioMessages(const std::vector<std::string>& texts) {
    std::vector<QJsonObject> out;
    for (const auto& t : texts) {
        if (!t.starts_with("[json]")) continue;
        out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(t.substr(6))).object());
    }
    return out;
}

inline std::vector<QString> opsOf(const std::vector<QJsonObject>& messages) {
    std::vector<QString> out;
    for (const auto& m : messages) out.push_back(m.value("op").toString());
    return out;
}

}  // namespace ptt::test

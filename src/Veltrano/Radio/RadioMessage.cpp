#include "Veltrano/Radio/RadioMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

#include <charconv>
#include <cmath>

#include "PTTInfra/Network/ShownPeerText.h"

namespace ptt::radio {

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// The integral value of a JSON number: the reader keeps integers that fit
// 64 bits exactly and hands others over as doubles.
struct Integral {
    std::optional<int64_t> exact;
    double value = 0;
};

std::optional<Integral> integralNumber(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;  // booleans, texts, null, objects
    const QVariant variant = v.toVariant();
    if (variant.typeId() == QMetaType::LongLong) return Integral{variant.toLongLong(), 0};
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    return Integral{std::nullopt, d};
}

}  // namespace

std::variant<IncomingMessage, Rejection> parseIncoming(std::string_view text) {
    if (!text.starts_with(kPrefix)) return Rejection::notRadioText;
    text.remove_prefix(kPrefix.size());
    QJsonParseError error{};
    const QJsonDocument doc =
        peerJsonFromUtf8(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return Rejection::notJsonObject;
    QJsonObject body = doc.object();
    if (readText(body.value(QStringLiteral("kind"))) != QStringLiteral("radio")) return Rejection::otherKind;
    const std::optional<QString> op = readText(body.value(QStringLiteral("op")));
    if (!op) return Rejection::noOp;
    return IncomingMessage{*op, std::move(body)};
}

std::optional<std::string> buildOutgoing(const QString& op, const std::optional<QString>& req,
                                         const QJsonObject& extra) {
    QJsonObject object{{QStringLiteral("kind"), QStringLiteral("radio")}, {QStringLiteral("op"), op}};
    if (req) object.insert(QStringLiteral("req"), *req);
    for (auto it = extra.begin(); it != extra.end(); ++it) object.insert(it.key(), it.value());
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (json.isEmpty()) return std::nullopt;
    return std::string(kPrefix) + json.toStdString();
}

std::optional<int64_t> readInt64(const QJsonValue& v) {
    const auto n = integralNumber(v);
    if (!n) return std::nullopt;
    if (n->exact) return n->exact;
    if (n->value < -kTwoTo63 || n->value >= kTwoTo63) return std::nullopt;
    return static_cast<int64_t>(n->value);
}

std::optional<uint64_t> readUInt64(const QJsonValue& v) {
    const auto n = integralNumber(v);
    if (!n) return std::nullopt;
    if (n->exact) {
        if (*n->exact < 0) return std::nullopt;
        return static_cast<uint64_t>(*n->exact);
    }
    if (n->value < 0 || n->value >= kTwoTo64) return std::nullopt;
    return static_cast<uint64_t>(n->value);
}

std::optional<bool> readBool(const QJsonValue& v) {
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}

std::optional<QString> readText(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

std::optional<int64_t> parseDecimalInteger(const QString& text) {
    const std::string s = text.toStdString();
    std::string_view digits = s;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parsed with its sign, so that the lowest value fits.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (ec != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

std::string forLog(const QString& text, int limit) {
    QString out;
    for (const QChar c : text) {
        if (out.size() >= limit) {
            out += QStringLiteral("…");
            break;
        }
        out += (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) ? QChar(u'?') : c;
    }
    return out.toStdString();
}

QString printedForm(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Undefined: return QString();
    case QJsonValue::Double: {
        const QVariant variant = v.toVariant();
        if (variant.typeId() == QMetaType::LongLong) return QString::number(variant.toLongLong());
        return QString::number(v.toDouble(), 'g', 17);
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }
    return QString();
}

}  // namespace ptt::radio

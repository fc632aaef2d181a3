/*
 * Converts the activity's data to and from JSON and gives the status its texts. Reading goes
 * through the required helpers, which throw a typed error at the first bad key. Writing has two
 * forms: toJson builds an object, and encodeOrdered appends members one by one to keep their
 * order. Status texts pass through rawValue in both directions, so the two forms and the reader
 * agree on them.
 */
#include "Veltrano/LiveActivity/PTTActivityAttributes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QVariant>

#include <cmath>

namespace ptt {

namespace {

using Kind = ActivityCodingError::Kind;

[[noreturn]] void fail(Kind kind, const QString& description) {
    throw ActivityCodingError(kind, description.toStdString());
}

// Only a missing key fails here. A key holding null is returned as it is, and the typed readers
// then report it as a type mismatch.
QJsonValue required(const QJsonObject& object, const QString& key) {
    const auto it = object.constFind(key);
    if (it == object.constEnd()) {
        fail(Kind::keyNotFound, QStringLiteral("No value associated with key \"%1\".").arg(key));
    }
    return it.value();
}

QString requiredText(const QJsonObject& object, const QString& key) {
    const QJsonValue value = required(object, key);
    if (!value.isString()) {
        fail(Kind::typeMismatch, QStringLiteral("Expected a text for key \"%1\".").arg(key));
    }
    return value.toString();
}

// A JSON number that is a whole number within the 64-bit range.
std::int64_t requiredInteger(const QJsonObject& object, const QString& key) {
    const QJsonValue value = required(object, key);
    if (!value.isDouble()) {
        fail(Kind::typeMismatch, QStringLiteral("Expected an integer for key \"%1\".").arg(key));
    }
    const QVariant variant = value.toVariant();
    // Takes a value stored as an integer directly, since a double would round numbers beyond 2^53:
    // 9007199254740993 would become 9007199254740992.
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    const double number = value.toDouble();
    // 2^63 is exactly representable; everything below it and at or above
    // -2^63 converts without overflow.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0) {
        fail(Kind::dataCorrupted,
             QStringLiteral("Parsed JSON number for key \"%1\" does not fit in a 64-bit integer.").arg(key));
    }
    return static_cast<std::int64_t>(number);
}

void appendMember(QByteArray& out, const QString& key, const QJsonValue& value) {
    // A one-element array is the smallest document QJsonDocument writes a
    // bare value in; strip its brackets to keep the value's exact coding.
    const QByteArray pair = QJsonDocument(QJsonArray{key, value}).toJson(QJsonDocument::Compact);
    // At size 1 the buffer holds just the opening brace, so the first member gets no comma.
    if (out.size() > 1) out.append(',');
    // For channelId and 7 the pair is ["channelId",7] with the comma at index 12: the 11
    // characters from index 1 are the quoted key, and the one from index 13 is the value. The
    // first quote followed by a comma ends the key, because a key holds no quotes; commas in the
    // value come later and do no harm.
    const qsizetype comma = pair.indexOf("\",") + 1;  // keys are plain names
    out.append(pair.mid(1, comma - 1));
    out.append(':');
    out.append(pair.mid(comma + 1, pair.size() - comma - 2));
}

}  // namespace

QString rawValue(PTTLiveStatus status) {
    switch (status) {
        case PTTLiveStatus::listening:
            return QStringLiteral("listening");
        case PTTLiveStatus::receiving:
            return QStringLiteral("receiving");
        case PTTLiveStatus::transmitting:
            return QStringLiteral("transmitting");
    }
    // A value outside the enumeration is coded as listening, so the written text can be read back
    // by liveStatusFromRawValue.
    return QStringLiteral("listening");
}

std::optional<PTTLiveStatus> liveStatusFromRawValue(const QString& raw) {
    // Matches against rawValue rather than a second table, so a new status needs its text in one
    // place but must also be added to this list.
    for (PTTLiveStatus status : {PTTLiveStatus::listening, PTTLiveStatus::receiving, PTTLiveStatus::transmitting}) {
        if (raw == rawValue(status)) return status;
    }
    return std::nullopt;
}

QString displayText(PTTLiveStatus status) {
    switch (status) {
        case PTTLiveStatus::listening:
            return QStringLiteral("守听中");
        case PTTLiveStatus::receiving:
            return QStringLiteral("接收中");
        case PTTLiveStatus::transmitting:
            return QStringLiteral("发射中");
    }
    return {};
}

QString iconName(PTTLiveStatus status) {
    switch (status) {
        case PTTLiveStatus::listening:
            return QStringLiteral("antenna.radiowaves.left.and.right");
        case PTTLiveStatus::receiving:
            return QStringLiteral("speaker.wave.2.fill");
        case PTTLiveStatus::transmitting:
            return QStringLiteral("mic.fill");
    }
    return {};
}

// An absent speaker leaves its key out, which fromJson reads back as no speaker.
QJsonObject ActivityContentState::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("status"), rawValue(status));
    if (speaker) object.insert(QStringLiteral("speaker"), *speaker);
    object.insert(QStringLiteral("speakingDuration"), static_cast<qint64>(speakingDuration));
    object.insert(QStringLiteral("onlineCount"), static_cast<qint64>(onlineCount));
    return object;
}

ActivityContentState ActivityContentState::fromJson(const QJsonObject& object) {
    ContentState state;
    const QString statusText = requiredText(object, QStringLiteral("status"));
    const auto status = liveStatusFromRawValue(statusText);
    if (!status) {
        fail(Kind::dataCorrupted,
             QStringLiteral("Cannot initialize PTTLiveStatus from invalid String value %1").arg(statusText));
    }
    state.status = *status;
    // The speaker is optional, so it bypasses requiredText: a missing key gives undefined, and
    // both that and null leave it empty. Any other type, such as a number, is an error.
    const QJsonValue speaker = object.value(QStringLiteral("speaker"));
    if (speaker.isString()) {
        state.speaker = speaker.toString();
    } else if (!speaker.isUndefined() && !speaker.isNull()) {
        fail(Kind::typeMismatch, QStringLiteral("Expected a text for key \"speaker\"."));
    }
    state.speakingDuration = requiredInteger(object, QStringLiteral("speakingDuration"));
    state.onlineCount = requiredInteger(object, QStringLiteral("onlineCount"));
    return state;
}

QJsonObject PTTActivityAttributes::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("channelName"), channelName);
    object.insert(QStringLiteral("channelId"), static_cast<qint64>(channelId));
    object.insert(QStringLiteral("myCallSign"), myCallSign);
    return object;
}

// Keys are read in member order, so with several bad ones the error names the first. Keys not
// asked for are ignored.
PTTActivityAttributes PTTActivityAttributes::fromJson(const QJsonObject& object) {
    PTTActivityAttributes attributes;
    attributes.channelName = requiredText(object, QStringLiteral("channelName"));
    attributes.channelId = requiredInteger(object, QStringLiteral("channelId"));
    attributes.myCallSign = requiredText(object, QStringLiteral("myCallSign"));
    return attributes;
}

QByteArray encodeOrdered(const PTTActivityAttributes& attributes) {
    QByteArray out("{");
    appendMember(out, QStringLiteral("channelName"), attributes.channelName);
    appendMember(out, QStringLiteral("channelId"), static_cast<qint64>(attributes.channelId));
    appendMember(out, QStringLiteral("myCallSign"), attributes.myCallSign);
    out.append('}');
    return out;
}

// Receiving from A with four online gives
// {"status":"receiving","speaker":"A","speakingDuration":0,"onlineCount":4}; without a speaker
// that member disappears entirely.
QByteArray encodeOrdered(const ActivityContentState& state) {
    QByteArray out("{");
    appendMember(out, QStringLiteral("status"), rawValue(state.status));
    if (state.speaker) appendMember(out, QStringLiteral("speaker"), *state.speaker);
    appendMember(out, QStringLiteral("speakingDuration"), static_cast<qint64>(state.speakingDuration));
    appendMember(out, QStringLiteral("onlineCount"), static_cast<qint64>(state.onlineCount));
    out.append('}');
    return out;
}

// Uses the same members as the equality operator, so equal states hash alike; a member added to
// the struct belongs here too, or states differing only in it will collide.
size_t qHash(const ActivityContentState& state, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, rawValue(state.status));
    // The flag sets a state without a speaker apart from one whose speaker is an empty text, which
    // equality also treats as different.
    seed = combine(seed, state.speaker.has_value());
    if (state.speaker) seed = combine(seed, *state.speaker);
    seed = combine(seed, static_cast<qint64>(state.speakingDuration));
    seed = combine(seed, static_cast<qint64>(state.onlineCount));
    return seed;
}

}  // namespace ptt

/*
 * Maps each kind of choice to its stored key, default text, picker rows and the case actually in
 * effect. Nothing is cached: value() reads the defaults store on each call, and selectedRow() and
 * effectiveValue() start from it, so they follow whatever is stored at that moment.
 */
#include "Veltrano/Voice/AppearanceChoice.h"

#include "Veltrano/Appearance/AppearanceTypes.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/Voice/VoiceControls.h"

namespace ptt::voice {

namespace {
// These checks stop the build if an enum's default and the default text declared with its stored
// key drift apart; otherwise the two could name different cases while nothing is stored.
static_assert(rawValue(kDefaultEffectType) == std::string_view(stored::effectType.text));
static_assert(rawValue(kDefaultSpectrumStyle) == std::string_view(stored::spectrumStyle.text));
static_assert(rawValue(kDefaultVoiceUIStyle) == std::string_view(stored::voiceUIStyle.text));
static_assert(rawValue(kDefaultConferenceTheme) == std::string_view(stored::conferenceTheme.text));

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

std::vector<PickerRow> rowsOf(AppearanceChoice::Kind kind) {
    switch (kind) {
        case AppearanceChoice::Kind::effect: return effectPickerRows();
        case AppearanceChoice::Kind::spectrumStyle: return spectrumStylePickerRows();
        case AppearanceChoice::Kind::voiceStyle: return voiceStylePickerRows();
    }
    return {};
}
}  // namespace

AppearanceChoice::AppearanceChoice(Kind kind, UserDefaults& defaults, QObject* parent)
    : QObject(parent), kind_(kind), defaults_(defaults) {}

QString AppearanceChoice::key(Kind kind) {
    switch (kind) {
        case Kind::effect: return stored::effectType.key();
        case Kind::spectrumStyle: return stored::spectrumStyle.key();
        case Kind::voiceStyle: return stored::voiceUIStyle.key();
    }
    return {};
}

QString AppearanceChoice::defaultValue(Kind kind) {
    switch (kind) {
        case Kind::effect: return qs(rawValue(kDefaultEffectType));
        case Kind::spectrumStyle: return qs(rawValue(kDefaultSpectrumStyle));
        case Kind::voiceStyle: return qs(rawValue(kDefaultVoiceUIStyle));
    }
    return {};
}

// Only a missing entry gives the default. A stored text that names no case is returned as it is,
// and effectiveValue() deals with it.
QString AppearanceChoice::value() const { return defaults_.string(key(kind_)).value_or(defaultValue(kind_)); }

void AppearanceChoice::select(const QString& raw) {
    // Must be read before the write, or the comparison below would see the new text on both sides.
    // Choosing the default while nothing is stored writes it but emits nothing, as the bound text
    // stays the same.
    const QString before = value();
    defaults_.set(key(kind_), raw);
    defaults_.sync();
    if (before != raw) emit valueChanged();
}

int AppearanceChoice::selectedRow() const { return selectedPickerRow(rowsOf(kind_), value()).value_or(-1); }

QString AppearanceChoice::effectiveValue() const {
    const QString v = value();
    switch (kind_) {
        case Kind::effect: return qs(rawValue(previewedEffect(v)));
        case Kind::spectrumStyle: return qs(rawValue(previewedSpectrumStyle(v)));
        case Kind::voiceStyle:
            switch (voiceScreenFor(v)) {
                case VoiceScreen::radio: return QStringLiteral("radio");
                case VoiceScreen::empty: return QStringLiteral("yaesu");
                case VoiceScreen::classic: return QStringLiteral("classic");
            }
    }
    return {};
}

}  // namespace ptt::voice

/*
 * Stands between the radio screen and the app: gestures arrive as strings, variants and numbers,
 * are turned into typed values and go to the host's RadioScreenActions, while the voice rules'
 * answers go back as text, colours and maps. The host and the screen's showing may come in either
 * order, and the periodic refresh starts once both are there. Sending, talking and the connection
 * state share one link notice. The functions from radioState() on read no member, so their answers
 * depend on the arguments alone.
 */
#include "Veltrano/Voice/RadioVoiceController.h"

#include <QMetaObject>
#include <QRectF>

#include <cmath>
#include <exception>
#include <string>

#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Runtime/Log.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Voice/RadioRefreshTask.h"
#include "Veltrano/Voice/RadioVoiceRules.h"
#include "Veltrano/Voice/VoiceControls.h"

namespace ptt::voice {

namespace {

const Logger& log() {
    // Allocated once and never deleted, so logging still works while other static objects are
    // being destroyed at exit.
    static const Logger& logger = *new Logger{"com.morvane.veltrano", "RadioVoice"};
    return logger;
}

// A talk or refresh task runs on by itself; a failure must not reach the
// event loop.
QCoro::Task<void> detached(QCoro::Task<void> task, const char* what) {
    try {
        // The failure ends here: callers drop the task they get back, so nobody would be left to
        // receive the exception.
        co_await std::move(task);
    } catch (const std::exception& e) {
        // `what` is read after the await, so it must outlive the whole task; the callers pass
        // string literals.
        log().error(std::string(what) + " failed: " + e.what());
    }
}

AudioCodec codecFrom(const QString& raw) {
    // An unknown or empty name counts as g711, so the codec functions below always have a codec to
    // work with.
    return audio_codec::fromRawValue(raw.toStdString()).value_or(AudioCodec::g711);
}

std::optional<int64_t> groupType(const QVariant& group) {
    const QVariantMap m = group.toMap();
    // An empty map, which is also what a variant holding no map turns into, means no group. A map
    // without a "type" entry is still a group, of type 0.
    if (m.isEmpty()) return std::nullopt;
    return m.value(QStringLiteral("type")).toLongLong();
}

// Reads a state name back into the enum. RadioRingItem::setRadioState() compares the same three
// names, so a renamed state has to change in both; any other name is idle.
RadioState stateFrom(const QString& name) {
    if (name == QLatin1String("rxOnly")) return RadioState::rxOnly;
    if (name == QLatin1String("txOnly")) return RadioState::txOnly;
    if (name == QLatin1String("fullDuplex")) return RadioState::fullDuplex;
    return RadioState::idle;
}

const QString kLinkDownText = QStringLiteral("未连接到服务器");

// Passes the length along because a string_view need not end in a null character.
QString str(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// ---- the host

RadioVoiceHost::RadioVoiceHost(RadioScreenActions& actions, std::shared_ptr<AppClock> clock, QObject* parent)
    : QObject(parent), actions_(actions), clock_(std::move(clock)) {}

bool RadioVoiceHost::showsRadio(const QString& voiceUIStyle) { return voiceScreenFor(voiceUIStyle) == VoiceScreen::radio; }

// ---- the controller

RadioVoiceController::RadioVoiceController(QObject* parent)
    : QObject(parent),
      popovers_({.startPolling =
                     [this] {
                         // The host is looked up when the callback runs, not when it is built: at
                         // construction there is none yet, and it may change later.
                         if (auto* a = actions()) a->startVolumePolling();
                     },
                 .stopPolling =
                     [this] {
                         if (auto* a = actions()) a->stopVolumePolling();
                     },
                 .changed =
                     [this](VolumePopovers::Popover which) {
                         if (which == VolumePopovers::Popover::speaker)
                             emit showSpeakerSliderChanged();
                         else
                             emit showMicSliderChanged();
                     }}) {}

RadioVoiceController::~RadioVoiceController() {
    // Both steps run in the destructor's body, while the members still exist: the callbacks given
    // to popovers_ use `this` and reach the host through actions().
    if (refresh_) refresh_->cancel();
    popovers_.screenGone();
}

void RadioVoiceController::setHostObject(QObject* host) {
    // An object of another type casts to null and so clears the host, just as passing null does.
    auto* h = qobject_cast<RadioVoiceHost*>(host);
    if (h == host_) return;
    host_ = h;
    emit hostChanged();
    // Catches up when the screen was shown before it had a host: shown() had then only set its
    // flag and returned.
    if (shown_ && !refresh_) shown();
}

// Null without a host, so each caller tests the result before using it.
RadioScreenActions* RadioVoiceController::actions() const { return host_ ? &host_->actions() : nullptr; }

void RadioVoiceController::setMessageText(const QString& text) {
    if (text == messageText_) return;
    messageText_ = text;
    emit messageTextChanged();
}

void RadioVoiceController::setShowSpeakerSlider(bool shown) { popovers_.setSpeaker(shown); }
void RadioVoiceController::setShowMicSlider(bool shown) { popovers_.setMic(shown); }

double RadioVoiceController::keyboardLift() const {
    // The voice:: prefix is needed: inside the class the plain name finds this member, not the
    // rule. Without a host the safe area counts as 0.
    return voice::keyboardLift(keyboardHeight_, host_ ? host_->bottomSafeArea() : 0.0);
}

void RadioVoiceController::setKeyboardHeight(double height) {
    if (height == keyboardHeight_) return;
    keyboardHeight_ = height;
    emit keyboardHeightChanged();
}

void RadioVoiceController::shown() {
    // Set before the checks below, so that setHostObject() can finish the start if the host is
    // still missing.
    shown_ = true;
    // An existing refresh_ means the chain was already set up, so showing the screen again does
    // not start a second one.
    if (refresh_ || !host_ || !host_->clock()) return;
    QPointer<RadioVoiceHost> host = host_;
    refresh_ = std::make_unique<RadioRefreshTask>(host_->clock(), this, [host]() -> QCoro::Task<void> {
        // The lambda returns a task and is not a coroutine itself, so its captured pointer is read
        // at once and not after a suspension. If the host is gone by then, an already finished
        // task stands in for the refresh.
        if (!host) return []() -> QCoro::Task<void> { co_return; }();
        return host->actions().refreshGroupDetail();
    });
    refresh_->start();
}

void RadioVoiceController::toggleSpeakerSlider() { popovers_.toggleSpeaker(); }
void RadioVoiceController::toggleMicSlider() { popovers_.toggleMic(); }
void RadioVoiceController::dismissPopovers() { popovers_.dismiss(); }

void RadioVoiceController::tapCodec(const QString& txCodec, const QVariant& currentGroup, bool isTalking) {
    const auto next = toggledTxCodec(codecFrom(txCodec), groupType(currentGroup), isTalking);
    // No value in `next` means the rules allow no change for this group or while talking, and the
    // codec then stays as it is.
    if (auto* a = actions(); a && next) a->setTxCodec(*next);
}

// With the link down nothing goes out: what was typed stays in the field
// and the screen says why, where the classic screen has its error line.
void RadioVoiceController::sendMessage() {
    // No value means there is nothing to send; the field and the notice are then left alone.
    const auto text = messageToSend(messageText_);
    if (!text) return;
    auto* a = actions();
    if (!a) return;
    if (!a->sendText(*text)) {
        setLinkNotice(kLinkDownText);
        return;
    }
    // Reached only when sendText() returned true, so the typed text is cleared only after it was
    // accepted.
    setLinkNotice(QString());
    setMessageText(QString());
}

void RadioVoiceController::setConnected(bool connected) {
    if (connected == connected_) return;
    connected_ = connected;
    emit connectedChanged();
    // A restored link clears the notice. A lost link sets none by itself: the notice appears with
    // the next press or message that meets it.
    if (connected_) setLinkNotice(QString());
}

void RadioVoiceController::setLinkNotice(const QString& text) {
    if (text == linkNotice_) return;
    linkNotice_ = text;
    emit linkNoticeChanged();
}

void RadioVoiceController::playRecord(const QString& recordId) {
    if (auto* a = actions()) a->playRecord(recordId);
}

void RadioVoiceController::tapCard(const QVariantMap& card, bool elided) {
    if (!cardOpensWholeText(card, elided)) return;
    // The map doubles as the open flag: closeFullText() takes an empty one as closed and then
    // emits nothing.
    fullText_ = card;
    emit fullTextChanged();
}

void RadioVoiceController::closeFullText() {
    if (fullText_.isEmpty()) return;
    fullText_.clear();
    emit fullTextChanged();
}

void RadioVoiceController::talkStart() {
    // The view model refuses the press itself; the screen says why.
    if (!connected_) setLinkNotice(kLinkDownText);
    // The press is passed on even with the link down. The local task is dropped at once while the
    // coroutine runs on, so this returns without waiting for pttDown() to finish.
    if (auto* a = actions()) auto task = detached(a->pttDown(), "talk start");
}

void RadioVoiceController::talkStop() {
    // Does not wait for a pttDown() still under way, so a quick release can reach the actions
    // before the press has been dealt with.
    if (auto* a = actions()) auto task = detached(a->pttUp(), "talk stop");
}

void RadioVoiceController::dragSpeakerSlider(double y, double height) {
    if (auto* a = actions()) a->setSpeakerVolume(sliderValue(y, height));
}

void RadioVoiceController::dragMicSlider(double y, double height) {
    if (auto* a = actions()) a->setMicVolume(sliderValue(y, height));
}

void RadioVoiceController::keyboardChanged(bool visible, const QVariant& rectangle) {
    if (!visible) {
        // A hidden keyboard sets the height to 0 whatever the rectangle says.
        setKeyboardHeight(0);
        return;
    }
    // A value that is no rectangle, or a height that is negative or not finite, is ignored: the
    // last good height stays, so the layout does not jump.
    if (!rectangle.canConvert<QRectF>()) return;
    const double h = rectangle.toRectF().height();
    if (!std::isfinite(h) || h < 0) return;
    setKeyboardHeight(h);
}

// ---- decisions

QString RadioVoiceController::radioState(bool isTalking, bool hasCurrentSpeaker) {
    // The name returned here is what transmitting(), statusLine() and disc() take back through
    // stateFrom().
    return radioStateName(radioStateFor(isTalking, hasCurrentSpeaker));
}

bool RadioVoiceController::transmitting(const QString& radioState) { return isTransmitting(stateFrom(radioState)); }

QString RadioVoiceController::talkClock(int seconds) { return talkClockText(seconds); }

bool RadioVoiceController::captionVisible(bool enabled, const QString& transcription, bool hasCurrentSpeaker) {
    return radioCaptionVisible(enabled, transcription, hasCurrentSpeaker);
}

QVariantMap RadioVoiceController::connectionChip(bool isConnected, bool isTalking) {
    const ConnectionChip chip = voice::connectionChip(isConnected, isTalking);
    // The keys are read by name on the other side, so a renamed key raises no compile error here;
    // the reader just finds no value.
    return {{QStringLiteral("dot"), toQColor(chip.dot)}, {QStringLiteral("text"), chip.text}};
}

QVariantMap RadioVoiceController::codecToggle(const QString& txCodec, const QVariant& currentGroup, bool isTalking) {
    // Takes the same inputs through the same conversions as tapCodec(), so what the button shows
    // and what a tap does start from equal values.
    const CodecToggle t = voice::codecToggle(codecFrom(txCodec), groupType(currentGroup), isTalking);
    return {{QStringLiteral("label"), t.label},
            {QStringLiteral("color"), toQColor(t.color)},
            {QStringLiteral("background"), toQColor(t.color.withOpacity(0.1))},
            {QStringLiteral("enabled"), t.enabled}};
}

QString RadioVoiceController::onlineText(const QVariant& currentGroup) {
    const QVariantMap m = currentGroup.toMap();
    // No group gives an empty text, while a group without an "onlineCount" entry is shown with a
    // count of 0.
    if (m.isEmpty()) return {};
    return onlineChipText(m.value(QStringLiteral("onlineCount")).toLongLong());
}

QString RadioVoiceController::speakerIcon(float speakerVolume) { return str(radioSpeakerIcon(speakerVolume)); }
QString RadioVoiceController::micIcon(float micVolume) { return str(radioMicIcon(micVolume)); }
QString RadioVoiceController::statusLine(const QString& radioState, bool isConnected) {
    return radioStatusLine(stateFrom(radioState), isConnected);
}
QString RadioVoiceController::volumeText(float value) { return radioVolumeNumber(value); }
double RadioVoiceController::unitValue(float value) { return voice::unitValue(value); }

QColor RadioVoiceController::codecColor(const QString& receiveCodec) {
    return toQColor(radioCodecColor(codecFrom(receiveCodec)));
}

QVariantMap RadioVoiceController::disc(const QString& radioState, const QString& receiveCodec) {
    // The state and the receive codec together decide the look; an unknown name on either side
    // falls back to idle or g711, so there is always a full set of colours.
    const DiscLook look = innerDiscLook(stateFrom(radioState), codecFrom(receiveCodec));
    return {{QStringLiteral("top"), toQColor(look.top)},
            {QStringLiteral("bottom"), toQColor(look.bottom)},
            {QStringLiteral("shadow"), toQColor(look.shadow)},
            {QStringLiteral("shadowRadius"), look.shadowRadius},
            {QStringLiteral("shadowY"), look.shadowY}};
}

bool RadioVoiceController::barLit(float level, int index, int barCount) { return levelBarLit(level, index, barCount); }
QString RadioVoiceController::codecPill(const QString& codec) { return codecPillText(codecFrom(codec)); }

QString RadioVoiceController::dmrLine(const QString& dmrId) {
    // An empty id is handed over as no id at all, not as an id without characters.
    return dmrLineText(dmrId.isEmpty() ? std::nullopt : std::optional<std::string>(dmrId.toStdString()));
}

QString RadioVoiceController::ownStation(const QString& callSign, int ssid) { return ownStationText(callSign, ssid); }

QString RadioVoiceController::speakerName(const QString& speaker) { return shownStationKey(speaker); }

QVariantList RadioVoiceController::miniHistory(const QVariantList& calls, const QVariantList& texts) {
    return miniHistoryCards(calls, texts);
}

QVariantMap RadioVoiceController::bodyLayout(int cardCount, double bodyHeight, double panelHeight) {
    // A negative count becomes 0 first; cast directly, -1 would turn into the largest std::size_t
    // and ask for room for that many cards.
    const RadioBodyLayout l =
        radioBodyLayout(cardCount > 0 ? static_cast<std::size_t>(cardCount) : 0, bodyHeight, panelHeight);
    // The fixed card measures travel with the computed ones, so the screen needs no copy of them
    // that could drift from the rules.
    return {{QStringLiteral("shownCards"), static_cast<int>(l.shownCards)},
            {QStringLiteral("stripHeight"), l.stripHeight},
            {QStringLiteral("centreScale"), l.centreScale},
            {QStringLiteral("cardHeight"), kMiniHistoryCardHeight},
            {QStringLiteral("cardSpacing"), kMiniHistoryCardSpacing},
            {QStringLiteral("bottomMargin"), kMiniHistoryBottomMargin}};
}

QColor RadioVoiceController::tint(const QString& name, double opacity) {
    static const std::pair<const char*, ColorName> kNames[] = {
        {"red", ColorName::red},       {"blue", ColorName::blue},   {"green", ColorName::green},
        {"purple", ColorName::purple}, {"orange", ColorName::orange}, {"white", ColorName::white},
        {"gray", ColorName::gray},     {"teal", ColorName::teal},   {"systemGray5", ColorName::systemGray5},
        {"systemGray6", ColorName::systemGray6}};
    for (const auto& [n, c] : kNames) {
        // The match is exact, case included: "gray" is found, "Gray" is not.
        if (name == QLatin1String(n)) return toQColor(Tint::named(c, opacity));
    }
    // Any name outside the table gives black at the asked opacity. "black" itself takes this way
    // too, as it has no entry.
    return toQColor(Tint::named(ColorName::black, opacity));
}

}  // namespace ptt::voice

/*
 * Turns the state of a radio session into the texts, colours and lists of a transceiver panel, and
 * turns taps, drags and the talk key into calls on the session and the view model. Session
 * property changes and the view model's connected and talking signals lead to changed(), which
 * recomputes four cached lists and announces those that differ. Favourites travel apart from that,
 * with their own signal and an optional settings store. The source has to be set before appear(),
 * which attaches the session and loads the favourites; disappear() detaches the session again.
 */
#include "Veltrano/RadioPanel/RadioPanelModel.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QVariantMap>

#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/Settings/UserDefaults.h"

namespace ptt::radiopanel {

using State = YaesuViewModel::ConnectionState;

QColor RadioPanelTheme::tint(MeterTint t) const {
    switch (t) {
        case MeterTint::unlit: return separator;
        case MeterTint::green: return green;
        case MeterTint::amber: return amber;
        case MeterTint::red: return red;
    }
    // Reached only by a value outside the four enumerators, which is drawn like an unlit cell.
    return separator;
}

RadioPanelSource::RadioPanelSource(PTTViewModel* viewModel, QString defaultsFile, QObject* parent)
    : QObject(parent), viewModel_(viewModel), defaultsFile_(std::move(defaultsFile)) {}

PTTViewModel* RadioPanelSource::viewModel() const { return viewModel_.data(); }

// ---- keypad

FrequencyKeypadModel::FrequencyKeypadModel(QObject* parent) : QObject(parent) {}

// Takes exactly one UTF-16 unit; an empty or longer string is ignored. Whether the digit still
// fits is left to keypadAppend().
void FrequencyKeypadModel::press(const QString& digit) {
    if (digit.size() == 1) setInput(keypadAppend(input_, digit.front()));
}
void FrequencyKeypadModel::back() { setInput(keypadBack(input_)); }
void FrequencyKeypadModel::clear() { setInput(QString()); }

// All edits of the input pass through here, so one that leaves the text as it was, such as clear()
// on an empty keypad, raises no signal.
void FrequencyKeypadModel::setInput(const QString& input) {
    if (input == input_) return;
    input_ = input;
    emit inputChanged();
}

// ---- the panel

RadioPanelModel::RadioPanelModel(QObject* parent)
    : QObject(parent), theme_(new RadioPanelTheme(this)), session_(new YaesuViewModel(this)) {
    // Everything the screen shows of the session is derived here, so every
    // change of it is one change of the panel.
    const QMetaObject& meta = YaesuViewModel::staticMetaObject;
    // The changes of one batch of radio texts are one change of the panel.
    const QMetaMethod onChanged =
        staticMetaObject.method(staticMetaObject.indexOfSlot("sessionPropertyChanged()"));
    // Starting at propertyOffset() skips the properties inherited from QObject. Constant ones such
    // as vfoBHz have no notify signal and are passed over. A property added to the session with a
    // NOTIFY signal is picked up here without further code.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty p = meta.property(i);
        if (p.hasNotifySignal()) connect(session_, p.notifySignal(), this, onChanged);
    }
    // The exchange reads and clears the flag in one step. A batch that changed frequency, mode and
    // S-meter gives one changed(), and a batch that touched no property gives none.
    connect(session_, &YaesuViewModel::batchAnnounced, this, [this] {
        if (!std::exchange(sessionChangePending_, false)) return;
        emit changed();
    });
    connect(session_, &YaesuViewModel::lastErrorChanged, this, &RadioPanelModel::onErrorChanged);
    connect(this, &RadioPanelModel::changed, this, &RadioPanelModel::refreshLists);
    // Fills the lists once by hand, since no changed() has been emitted yet.
    refreshLists();
}

// Runs on every changed(), computes the four lists anew and compares each with the copy shown
// last. A frequency change that leaves the same band lit therefore does not announce the band
// buttons. A new list that depends on session state needs its own line here.
void RadioPanelModel::refreshLists() {
    const auto refresh = [this](QVariantList& shown, QVariantList now, void (RadioPanelModel::*signal)()) {
        if (now == shown) return;
        // The new list is stored before the signal goes out, so a handler that reads it back sees
        // the new content.
        shown = std::move(now);
        emit(this->*signal)();
    };
    refresh(shownMeterCells_, meterCells(), &RadioPanelModel::meterCellsChanged);
    refresh(shownModeButtons_, modeButtons(), &RadioPanelModel::modeButtonsChanged);
    refresh(shownBandButtons_, bandButtons(), &RadioPanelModel::bandButtonsChanged);
    refresh(shownParamItems_, paramItems(), &RadioPanelModel::paramItemsChanged);
}

RadioPanelModel::~RadioPanelModel() = default;

// During a batch this only notes that something changed, and the batchAnnounced handler emits
// later. Outside a batch, as when tapParam() sets a property, the panel changes at once.
void RadioPanelModel::sessionPropertyChanged() {
    if (session_->isAnnouncingBatch()) {
        sessionChangePending_ = true;
        return;
    }
    emit changed();
}

// An object of another type casts to null and counts as no source. The session is not attached and
// favourites are not loaded here; appear() does both.
void RadioPanelModel::setSourceObject(QObject* source) {
    auto* typed = qobject_cast<RadioPanelSource*>(source);
    if (typed == source_) return;
    // The old view model's two connections are dropped by handle, otherwise it would keep driving
    // this panel after the switch.
    disconnect(vmConnected_);
    disconnect(vmTalking_);
    source_ = typed;
    defaults_.reset();
    // Without a file name there is no store, and favourites then live in memory only.
    if (typed && !typed->defaultsFile().isEmpty()) defaults_ = std::make_unique<UserDefaults>(typed->defaultsFile());
    // viewModel() goes through source_, so this has to follow the assignment above.
    if (PTTViewModel* vm = viewModel()) {
        vmConnected_ = connect(vm, &PTTViewModel::isConnectedChanged, this, &RadioPanelModel::changed);
        vmTalking_ = connect(vm, &PTTViewModel::isTalkingChanged, this, &RadioPanelModel::changed);
    }
    emit sourceChanged();
    emit changed();
}

PTTViewModel* RadioPanelModel::viewModel() const { return source_ ? source_->viewModel() : nullptr; }

// Without a view model the session stays detached, but the favourites are still loaded.
void RadioPanelModel::appear() {
    if (PTTViewModel* vm = viewModel()) session_->attach(vm);
    loadFavorites();
}

void RadioPanelModel::disappear() { session_->detach(); }

// ---- shown state

bool RadioPanelModel::isTransmitting() const {
    // Three independent signs of transmission: the key held on this panel, the view model talking,
    // and the radio's own report. The first counts from the moment of the press, before the view
    // model has started.
    const PTTViewModel* vm = viewModel();
    return pttPressing_ || (vm && vm->isTalking()) || session_->isTransmitting();
}

QString RadioPanelModel::title() const {
    return isTransmitting() ? QStringLiteral("FT-DX10 · TX") : QStringLiteral("FT-DX10");
}

QColor RadioPanelModel::kzvLed() const {
    const PTTViewModel* vm = viewModel();
    return vm && vm->isConnected() ? theme_->green : theme_->red;
}

bool RadioPanelModel::catLit() const { return session_->connection() == State::connected; }
QColor RadioPanelModel::catLed() const { return catLit() ? theme_->green : theme_->separator; }
QString RadioPanelModel::swrLedText() const { return fitPeerText(swrText(session_->swr()), ledTextMax); }

QString RadioPanelModel::statusText() const {
    switch (session_->connection()) {
        case State::detached: return QStringLiteral("离线");
        case State::waitingHello: return QStringLiteral("等待网关...");
        case State::connected: return {};
    }
    return {};
}

double RadioPanelModel::lcdOpacity() const { return catLit() ? 1.0 : 0.45; }

// While a drag is under way its preview hides the session's frequency, including any new value the
// radio reports meanwhile.
uint64_t RadioPanelModel::displayedHz() const { return tuningPreviewHz_.value_or(session_->frequencyHz()); }

QString RadioPanelModel::tuningBadgeText() const {
    return tuningSegment_ ? tuningBadge(*tuningSegment_, tuningMultiplier_) : QString();
}

QString RadioPanelModel::modeText() const { return fitPeerText(session_->mode(), modeTextMax); }

QString RadioPanelModel::infoLine() const {
    return fitPeerText(lcdInfoLine(isTransmitting(), session_->powerWatt(), session_->alcPercent(),
                                   session_->compLevel(), session_->bandwidthHz(), session_->dnrLevel()),
                       infoLineMax);
}

QString RadioPanelModel::vfoBText() const {
    return dottedFrequency(session_->vfoBHz()) + QLatin1Char(' ') + fitPeerText(session_->vfoBMode(), modeTextMax);
}

QString RadioPanelModel::meterTitle() const {
    return isTransmitting() ? QStringLiteral("PWR / SWR") : QStringLiteral("S-METER");
}

QString RadioPanelModel::meterReadingText() const {
    return fitPeerText(meterReading(isTransmitting(), session_->sMeter(), session_->powerWatt(), session_->swr()),
                       readingTextMax);
}

// Puts a gap entry with index -1 between neighbouring labels, so n labels give 2n - 1 entries:
// three labels become 0, gap, 1, gap, 2. No labels give an empty row.
QVariantList RadioPanelModel::meterScaleRow() const {
    const QStringList labels = meterScaleLabels();
    QVariantList row;
    for (int i = 0; i < labels.size(); ++i) {
        if (i > 0) row.append(QVariantMap{{"text", QString()}, {"index", -1}, {"gap", true}});
        row.append(QVariantMap{{"text", labels[i]}, {"index", i}, {"gap", false}});
    }
    return row;
}

QVariantList RadioPanelModel::meterCells() const {
    const bool tx = isTransmitting();
    const int64_t lit = meterLitCells(tx, session_->sMeter(), session_->powerWatt());
    QVariantList cells;
    for (int i = 0; i < meterCellCount; ++i) {
        const MeterTint t = meterCellTint(tx, i, lit);
        // The lit flag follows from the tint, so colour and flag cannot disagree.
        cells.append(QVariantMap{{"color", theme_->tint(t)}, {"lit", t != MeterTint::unlit}});
    }
    return cells;
}

QVariantList RadioPanelModel::modeButtons() const {
    QVariantList out;
    // The match is exact, so a session mode that is not in modes() leaves every button inactive.
    for (const QString& m : modes()) out.append(QVariantMap{{"label", m}, {"active", m == session_->mode()}});
    return out;
}

QVariantList RadioPanelModel::bandButtons() const {
    // The sent frequency decides, not a drag preview.
    const QString lit = nearestBand(session_->frequencyHz());
    QVariantList out;
    for (const Band& b : bands()) out.append(QVariantMap{{"label", b.label}, {"active", b.label == lit}});
    return out;
}

QVariantList RadioPanelModel::favoriteChips() const {
    QVariantList out;
    for (const Favorite& f : favorites_) {
        // favoriteById() parses this form of the id back into a QUuid.
        out.append(QVariantMap{{"id", f.id.toString(QUuid::WithoutBraces)}, {"text", favoriteChipText(f)}});
    }
    return out;
}

// The names are also the keys that tapParam() compares with, so renaming an item here means
// renaming it there too.
QVariantList RadioPanelModel::paramItems() const {
    const YaesuViewModel& s = *session_;
    auto item = [](const QString& name, const QString& value, const QColor& color) {
        return QVariantMap{{"name", name}, {"value", fitPeerText(value, paramTextMax)}, {"color", color}};
    };
    auto onOff = [this](bool on) { return on ? theme_->green : theme_->dimText; };
    const QString dnr = s.dnrOn() ? QStringLiteral("ON · ") + QString::number(s.dnrLevel()) : QStringLiteral("OFF");
    const QString comp =
        s.compOn() ? QStringLiteral("ON · ") + QString::number(s.compLevel()) : QStringLiteral("OFF");
    return {item(QStringLiteral("PWR"), QString::number(s.powerWatt()) + QLatin1Char('W'), theme_->brightText),
            item(QStringLiteral("AGC"), s.agcMode(), theme_->brightText),
            item(QStringLiteral("DNR"), dnr, onOff(s.dnrOn())),
            item(QStringLiteral("NB"), s.nbOn() ? QStringLiteral("ON") : QStringLiteral("OFF"), onOff(s.nbOn())),
            item(QStringLiteral("前置"), s.preamp(), theme_->brightText),
            item(QStringLiteral("压缩"), comp, onOff(s.compOn()))};
}

QString RadioPanelModel::talkLabel() const {
    return isTransmitting() ? QStringLiteral("正在发射") : QStringLiteral("按住发射");
}

bool RadioPanelModel::hasError() const { return session_->hasLastError(); }
QString RadioPanelModel::errorText() const { return fitPeerText(session_->lastErrorText(), errorTextMax); }

QString RadioPanelModel::deleteMessage() const {
    return pendingDeleteFav_ ? favoriteDeleteMessage(*pendingDeleteFav_) : QString();
}

// ---- the toast

void RadioPanelModel::onErrorChanged() {
    const bool shown = session_->hasLastError();
    // Only the step from no error to an error starts a timer. If message B replaces message A
    // while the toast is up, errorShown_ is already true and B gets just the time A had left.
    if (shown && !errorShown_) {
        // The timer belongs to the toast's appearance, not to a message: it
        // clears whatever is current then, on the session itself.
        if (PTTViewModel* vm = viewModel()) {
            // The callback runs later, so it holds the session weakly and does nothing if the
            // session is gone by then.
            QPointer<YaesuViewModel> session(session_);
            vm->appClock()->singleShot(toastLifetime, session_, [session] {
                if (session) session->clearLastError();
            });
        }
    }
    errorShown_ = shown;
}

void RadioPanelModel::dismissError() { session_->clearLastError(); }

// ---- keypad and drag tuning

void RadioPanelModel::tapLcd() {
    // The keypad does not open during transmission, and a tap while it is open changes nothing.
    if (isTransmitting() || showFreqKeypad_) return;
    showFreqKeypad_ = true;
    emit changed();
}

void RadioPanelModel::confirmKeypad(quint64 hz) {
    // Both limits are themselves allowed. A value outside them sends nothing and leaves the keypad
    // open for correction.
    if (hz < minTuningHz || hz > maxTuningHz) return;
    session_->setFrequency(hz);
    closeKeypad();
}

void RadioPanelModel::closeKeypad() {
    if (!showFreqKeypad_) return;
    showFreqKeypad_ = false;
    emit changed();
}

void RadioPanelModel::beginTuning(int segment) {
    // Accepts segments 0 to 2, which makes the cast below valid. A drag already in progress wins
    // over a second one.
    if (segment < 0 || segment > 2 || tuningSegment_) return;
    tuningSegment_ = static_cast<FreqSegment>(segment);
    // The start is frozen for the whole drag, so frequency reports from the radio do not move the
    // base under the finger.
    tuningStartHz_ = session_->frequencyHz();
    tuningPreviewHz_ = tuningStartHz_;
    tuningMultiplier_ = 1;
    emit changed();
}

void RadioPanelModel::dragTuning(int segment, double translation) {
    if (!tuningSegment_ || static_cast<int>(*tuningSegment_) != segment) return;
    const Acceleration a = acceleratedUnits(translation, *tuningSegment_);
    tuningMultiplier_ = a.multiplier;
    // Computed from the start and not from the last preview, so translation must be the whole
    // distance since the drag began: calls with 10 and then 20 mean 20, not 30. Nothing is sent to
    // the radio until the drag is committed.
    tuningPreviewHz_ = tunedFrequency(tuningStartHz_, a.units, *tuningSegment_);
    emit changed();
}

void RadioPanelModel::commitAndResetTuning() {
    if (!tuningSegment_) return;
    // Preview and start are copied and the drag state is cleared before setFrequency(), because
    // that call can signal at once and its listeners should already find the drag over.
    const std::optional<uint64_t> preview = tuningPreviewHz_;
    const uint64_t start = tuningStartHz_;
    tuningSegment_.reset();
    tuningPreviewHz_.reset();
    tuningStartHz_ = 0;
    tuningMultiplier_ = 1;
    // A drag that returns to its start, say 14270000 to 14270000, sends no request.
    if (preview && *preview != start) session_->setFrequency(*preview);
    emit changed();
}

// ---- modes, bands, favourites

void RadioPanelModel::tapMode(const QString& mode) { session_->setMode(mode); }

void RadioPanelModel::tapBand(const QString& label) {
    for (const Band& b : bands()) {
        if (b.label == label) session_->setFrequency(b.center);
    }
}

// The pointer leads into favorites_ and holds only until that list changes. An unknown id gives
// null.
const Favorite* RadioPanelModel::favoriteById(const QString& id) const {
    const QUuid uuid = QUuid::fromString(id);
    for (const Favorite& f : favorites_) {
        if (f.id == uuid) return &f;
    }
    return nullptr;
}

void RadioPanelModel::tapFavorite(const QString& id) {
    const Favorite* f = favoriteById(id);
    if (!f) return;
    // Only the favourite that was long-pressed swallows its tap, and only once; a tap on another
    // one tunes as usual.
    if (favLongPressedId_ == f->id) {
        // The lift that ends a long press does not tune.
        favLongPressedId_.reset();
        return;
    }
    // A copy, because setFrequency() can run signal handlers, and a change of favorites_ there
    // would leave f dangling before the mode is read.
    const Favorite chosen = *f;
    session_->setFrequency(chosen.freqHz);
    session_->setMode(chosen.mode);
}

void RadioPanelModel::longPressFavorite(const QString& id) {
    const Favorite* f = favoriteById(id);
    if (!f) return;
    favLongPressedId_ = f->id;
    // Keeps a copy for the question shown to the user; the list itself is untouched until
    // confirmDelete().
    pendingDeleteFav_ = *f;
    emit favoritesChanged();
}

void RadioPanelModel::confirmDelete() {
    // The id is passed by reference out of pendingDeleteFav_, so that must stay set until
    // deleteFavorite() returns. cancelDelete() then clears it.
    if (pendingDeleteFav_) deleteFavorite(pendingDeleteFav_->id);
    cancelDelete();
}

void RadioPanelModel::cancelDelete() {
    const bool had = pendingDeleteFav_.has_value();
    pendingDeleteFav_.reset();
    // Also forgets the long press, so the next tap on that favourite tunes again.
    favLongPressedId_.reset();
    if (had) emit favoritesChanged();
}

void RadioPanelModel::addCurrentToFavorites() {
    const uint64_t hz = session_->frequencyHz();
    const QString mode = session_->mode();
    for (const Favorite& f : favorites_) {
        // A duplicate needs both frequency and mode equal: 14270000 in USB and 14270000 in LSB are
        // two favourites.
        if (f.freqHz == hz && f.mode == mode) return;
    }
    favorites_.push_back({QUuid::createUuid(), favoriteLabel(hz, mode), hz, mode});
    saveFavorites();
    emit favoritesChanged();
}

void RadioPanelModel::deleteFavorite(const QUuid& id) {
    // An id that is not in the list removes nothing, yet the list is still saved and announced.
    std::erase_if(favorites_, [&](const Favorite& f) { return f.id == id; });
    saveFavorites();
    emit favoritesChanged();
}

// Replaces the list in memory completely. A missing or empty entry gives the defaults and stores
// them, and an unreadable one gives the defaults without storing. With no store, each load starts
// from the defaults again.
void RadioPanelModel::loadFavorites() {
    const std::optional<QString> stored =
        defaults_ ? defaults_->string(stored::yaesuFavorites) : std::optional<QString>();
    if (!stored || stored->isEmpty()) {
        favorites_ = defaultFavorites();
        saveFavorites();
    } else if (auto decoded = decodeFavorites(stored->toUtf8())) {
        favorites_ = std::move(*decoded);
    } else {
        // Kept in the store until the next change writes over it.
        favorites_ = defaultFavorites();
    }
    emit favoritesChanged();
}

void RadioPanelModel::saveFavorites() {
    if (!defaults_) return;
    defaults_->set(stored::yaesuFavorites, QString::fromUtf8(encodeFavorites(favorites_)));
    defaults_->sync();
}

// ---- parameters and talk key

void RadioPanelModel::toggleParams() {
    paramsExpanded_ = !paramsExpanded_;
    emit changed();
}

// Each branch sets the session property first, so the panel shows the new value at once, and then
// sends the matching parameter. An unknown name does nothing.
void RadioPanelModel::tapParam(const QString& name) {
    YaesuViewModel& s = *session_;
    if (name == QLatin1String("PWR")) {
        const int64_t p = nextPower(s.powerWatt());
        s.setPowerWatt(p);
        s.setParam(QStringLiteral("power"), radio::ParamValue(p));
    } else if (name == QLatin1String("AGC")) {
        const QString next = nextAgc(s.agcMode());
        s.setAgcMode(next);
        // The panel keeps the upper-case form and the request carries lower case, so FAST goes out
        // as "fast". The preamp works the same way.
        s.setParam(QStringLiteral("agc"), radio::ParamValue(next.toLower()));
    } else if (name == QLatin1String("DNR")) {
        if (s.dnrOn()) {
            // Level 14 still steps to 15, and 15 switches off, so repeated taps run off, 1, 2 and
            // so on to 15, then off.
            if (s.dnrLevel() > 14) {
                s.setDnrOn(false);
                s.setParam(QStringLiteral("dnr"), radio::ParamValue(false));
            } else {
                s.setDnrLevel(s.dnrLevel() + 1);
                s.setParam(QStringLiteral("dnr_level"), radio::ParamValue(s.dnrLevel()));
            }
        } else {
            s.setDnrOn(true);
            // Switching on restarts at level 1 whatever the level was before, and the level is
            // sent as a second request after the switch.
            s.setDnrLevel(1);
            s.setParam(QStringLiteral("dnr"), radio::ParamValue(true));
            s.setParam(QStringLiteral("dnr_level"), radio::ParamValue(int64_t{1}));
        }
    } else if (name == QLatin1String("NB")) {
        s.setNbOn(!s.nbOn());
        // Reads the property back after the toggle, so the value sent is the one shown.
        s.setParam(QStringLiteral("nb"), radio::ParamValue(s.nbOn()));
    } else if (name == QStringLiteral("前置")) {
        const QString next = nextPreamp(s.preamp());
        s.setPreamp(next);
        s.setParam(QStringLiteral("preamp"), radio::ParamValue(next.toLower()));
    } else if (name == QStringLiteral("压缩")) {
        if (s.compOn()) {
            // From 50 the taps go 60, 70, 80, 90, 100 and then off. A reported level of 95 is
            // above 90 and goes straight to off, so a step never passes 100.
            if (s.compLevel() <= 90) {
                s.setCompLevel(s.compLevel() + 10);
                s.setParam(QStringLiteral("comp_level"), radio::ParamValue(s.compLevel()));
            } else {
                s.setCompOn(false);
                s.setParam(QStringLiteral("comp"), radio::ParamValue(false));
            }
        } else {
            s.setCompOn(true);
            s.setCompLevel(50);
            s.setParam(QStringLiteral("comp"), radio::ParamValue(true));
            s.setParam(QStringLiteral("comp_level"), radio::ParamValue(int64_t{50}));
        }
    }
}

// The key counts as pressed, and the panel shows transmission, even when the checks below prevent
// a start. Repeated presses before a release are ignored.
void RadioPanelModel::pressTalk() {
    if (pttPressing_) return;
    pttPressing_ = true;
    emit changed();
    PTTViewModel* vm = viewModel();
    if (!vm || vm->isTalking() || !vm->isConnected()) return;
    // Runs on by itself; the view model remembers a release that comes
    // before the start completes and stops then.
    auto task = vm->pttDown();
}

// Acts only after a press. pttUp() is called whether or not that press reached pttDown(). The
// panel may go on showing transmission until the view model's talking signal or the radio's report
// ends it.
void RadioPanelModel::releaseTalk() {
    if (!pttPressing_) return;
    pttPressing_ = false;
    emit changed();
    if (PTTViewModel* vm = viewModel()) auto task = vm->pttUp();
}

}  // namespace ptt::radiopanel

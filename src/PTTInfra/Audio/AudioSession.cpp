/*
 * Models an audio session in memory: its settings, route, output volume and record permission.
 * Setting changes go through perform, which either applies them or fails as arranged beforehand,
 * logs the call and throws on failure. Events take another path: a method updates the state where
 * needed, then post hands the event to the observers registered for that kind, on their queue or
 * directly. One mutex guards the session's state and another the observer registry, and the two
 * are not held together here.
 */
#include "PTTInfra/Audio/AudioSession.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ostream>

#include "PTTInfra/Runtime/StringFormat.h"

namespace ptt {

std::string_view toString(AudioSessionCategory category) noexcept {
    switch (category) {
    case AudioSessionCategory::soloAmbient: return "soloAmbient";
    case AudioSessionCategory::ambient: return "ambient";
    case AudioSessionCategory::playback: return "playback";
    case AudioSessionCategory::record: return "record";
    case AudioSessionCategory::playAndRecord: return "playAndRecord";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "?";
}

std::string_view toString(AudioSessionMode mode) noexcept {
    switch (mode) {
    case AudioSessionMode::defaultMode: return "default";
    case AudioSessionMode::spokenAudio: return "spokenAudio";
    case AudioSessionMode::voiceChat: return "voiceChat";
    }
    return "?";
}

std::string_view toString(AudioSessionOperation operation) noexcept {
    switch (operation) {
    case AudioSessionOperation::setCategory: return "setCategory";
    case AudioSessionOperation::setPreferredIOBufferDuration: return "setPreferredIOBufferDuration";
    case AudioSessionOperation::setPreferredSampleRate: return "setPreferredSampleRate";
    case AudioSessionOperation::activate: return "activate";
    case AudioSessionOperation::deactivate: return "deactivate";
    }
    return "?";
}

// The name is copied into a std::string because a string_view does not promise the terminating
// zero that %s needs. The temporary lives until the message is built.
AudioSessionError::AudioSessionError(AudioSessionOperation operation, AudioStatus status)
    : std::runtime_error(strf("Audio session %s failed with status %d", std::string(toString(operation)).c_str(), status)),
      operation_(operation),
      status_(status) {}

// These factories fill in only the fields their operation uses. The status is left at its default
// for perform to overwrite when the call fails.
AudioSessionCall AudioSessionCall::setCategory(AudioSessionCategory c, AudioSessionMode m, AudioSessionCategoryOptions o) {
    AudioSessionCall call;
    call.operation = AudioSessionOperation::setCategory;
    call.category = c;
    call.mode = m;
    call.options = o;
    return call;
}

// The value field holds seconds here and hertz for the sample rate, so it can be read only
// together with the operation.
AudioSessionCall AudioSessionCall::setPreferredIOBufferDuration(double seconds) {
    AudioSessionCall call;
    call.operation = AudioSessionOperation::setPreferredIOBufferDuration;
    call.value = seconds;
    return call;
}

AudioSessionCall AudioSessionCall::setPreferredSampleRate(double hz) {
    AudioSessionCall call;
    call.operation = AudioSessionOperation::setPreferredSampleRate;
    call.value = hz;
    return call;
}

AudioSessionCall AudioSessionCall::activate(uint32_t options) {
    AudioSessionCall call;
    call.operation = AudioSessionOperation::activate;
    call.options = options;
    return call;
}

AudioSessionCall AudioSessionCall::deactivate(uint32_t options) {
    AudioSessionCall call;
    call.operation = AudioSessionOperation::deactivate;
    call.options = options;
    return call;
}

// A failed call carries its status at the end: activate with options 1 and status -50 reads
// "activate(0x1) failed -50".
std::string toString(const AudioSessionCall& call) {
    std::string s;
    switch (call.operation) {
    case AudioSessionOperation::setCategory:
        s = strf("setCategory(%s, %s, 0x%x)", std::string(toString(call.category)).c_str(),
                 std::string(toString(call.mode)).c_str(), call.options);
        break;
    case AudioSessionOperation::setPreferredIOBufferDuration:
        s = strf("setPreferredIOBufferDuration(%g)", call.value);
        break;
    case AudioSessionOperation::setPreferredSampleRate:
        s = strf("setPreferredSampleRate(%g)", call.value);
        break;
    case AudioSessionOperation::activate:
        s = strf("activate(0x%x)", call.options);
        break;
    case AudioSessionOperation::deactivate:
        s = strf("deactivate(0x%x)", call.options);
        break;
    }
    if (call.status != audio_status::ok) s += strf(" failed %d", call.status);
    return s;
}

std::ostream& operator<<(std::ostream& os, const AudioSessionCall& call) { return os << toString(call); }

// ---------------------------------------------------------------- observers

struct AudioSessionObservation::Entry {
    // An AudioSession::EventKind stored as int. It also fixes which type the pointer given to
    // deliver must point to.
    int kind = 0;
    // When null, the handler runs directly on the thread that posts the event.
    QueuePtr queue;
    std::function<void(const void*)> deliver;
    // Atomic because deliveries test it without holding the registry's mutex.
    std::atomic<bool> active{true};
    // Weak because the registry owns its entries, and a strong pointer back would keep both alive
    // forever. It also lets an observation outlive its session.
    std::weak_ptr<AudioSession::Registry> registry;
};

// Held through a shared_ptr so that cancel can pin it while removing an entry, even if the session
// is being destroyed.
struct AudioSession::Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<AudioSessionObservation::Entry>> entries;
};

AudioSessionObservation::AudioSessionObservation(AudioSessionObservation&& other) noexcept
    : entry_(std::move(other.entry_)) {}

// The observation held so far is cancelled before the new one is taken over. Without the self
// check, moving an object onto itself would cancel its own registration.
AudioSessionObservation& AudioSessionObservation::operator=(AudioSessionObservation&& other) noexcept {
    if (this != &other) {
        cancel();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

// The flag is cleared first so that deliveries already queued or collected by post are dropped
// when their turn comes. Removing the entry then keeps later events from finding it. A handler
// that has already passed the flag test is not waited for. Calling this again does nothing.
void AudioSessionObservation::cancel() {
    if (!entry_) return;
    entry_->active.store(false, std::memory_order_release);
    if (auto registry = entry_->registry.lock()) {
        std::lock_guard lock(registry->mutex);
        std::erase(registry->entries, entry_);
    }
    // Dropped after the registry's mutex is released, so if this is the last reference, the
    // handler's captured objects are not destroyed under that lock.
    entry_.reset();
}

// ---------------------------------------------------------------- session

AudioSession::AudioSession() : route_(defaultRoute()), registry_(std::make_shared<Registry>()) {}

AudioSession::~AudioSession() = default;

// Constructed on first use; the language makes that initialization safe when several threads
// arrive at once.
AudioSession& AudioSession::shared() {
    static AudioSession session;
    return session;
}

AudioSessionRoute AudioSession::defaultRoute() {
    return {{{"BuiltInMicrophone", "Microphone"}}, {{"BuiltInSpeaker", "Speaker"}}};
}

// Deciding the outcome, changing the state and logging happen in one locked step, so the log order
// matches the order in which changes took effect. A failing call is logged with its status and
// leaves the state untouched. The apply callback runs with mutex_ held, so it should do no more
// than edit the State it is given.
void AudioSession::perform(AudioSessionCall call, const std::function<void(State&)>& apply) {
    {
        std::lock_guard lock(mutex_);
        auto& failure = failures_[static_cast<size_t>(call.operation)];
        if (failure) {
            // The status must be copied before the next line, which may destroy the failure it
            // comes from.
            call.status = failure->status;
            // A failure set for 2 times goes to 1 on the first call and is removed on the second,
            // so the third call succeeds. One set to kAlways is never counted down.
            if (failure->remaining != kAlways && --failure->remaining <= 0) failure.reset();
        } else {
            apply(state_);
        }
        calls_.push_back(call);
    }
    // Thrown after the lock is released, from the local copy of the call.
    if (call.status != audio_status::ok) throw AudioSessionError(call.operation, call.status);
}

void AudioSession::setCategory(AudioSessionCategory category, AudioSessionMode mode, AudioSessionCategoryOptions options) {
    perform(AudioSessionCall::setCategory(category, mode, options), [&](State& s) {
        s.category = category;
        s.mode = mode;
        s.options = options;
    });
}

void AudioSession::setPreferredIOBufferDuration(double seconds) {
    perform(AudioSessionCall::setPreferredIOBufferDuration(seconds),
            [&](State& s) { s.preferredIOBufferDuration = seconds; });
}

void AudioSession::setPreferredSampleRate(double hz) {
    perform(AudioSessionCall::setPreferredSampleRate(hz), [&](State& s) { s.preferredSampleRate = hz; });
}

// Activation and deactivation are separate operations with separate failure slots, so one can be
// made to fail without the other. The options reach only the log, not the state.
void AudioSession::setActive(bool active, uint32_t options) {
    perform(active ? AudioSessionCall::activate(options) : AudioSessionCall::deactivate(options),
            [&](State& s) { s.active = active; });
}

// The getters return copies taken under the lock. Two getters called in a row may straddle a
// change made by another thread.
AudioSessionCategory AudioSession::category() const {
    std::lock_guard lock(mutex_);
    return state_.category;
}
AudioSessionMode AudioSession::mode() const {
    std::lock_guard lock(mutex_);
    return state_.mode;
}
AudioSessionCategoryOptions AudioSession::categoryOptions() const {
    std::lock_guard lock(mutex_);
    return state_.options;
}
bool AudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return state_.active;
}
double AudioSession::preferredIOBufferDuration() const {
    std::lock_guard lock(mutex_);
    return state_.preferredIOBufferDuration;
}
double AudioSession::preferredSampleRate() const {
    std::lock_guard lock(mutex_);
    return state_.preferredSampleRate;
}
AudioSessionRoute AudioSession::currentRoute() const {
    std::lock_guard lock(mutex_);
    return route_;
}
float AudioSession::outputVolume() const {
    std::lock_guard lock(mutex_);
    return outputVolume_;
}
AudioSessionRecordPermission AudioSession::recordPermission() const {
    std::lock_guard lock(mutex_);
    return recordPermission_;
}

// The prepared answer is used only while the permission is undetermined; after that the stored
// decision is repeated on each request. The completion runs before this method returns, on the
// caller's thread and outside the lock, so it may call the session.
void AudioSession::requestRecordPermission(const std::function<void(bool)>& completion) {
    bool granted;
    {
        std::lock_guard lock(mutex_);
        if (recordPermission_ == AudioSessionRecordPermission::undetermined)
            recordPermission_ = permissionAnswer_ ? AudioSessionRecordPermission::granted : AudioSessionRecordPermission::denied;
        granted = recordPermission_ == AudioSessionRecordPermission::granted;
    }
    if (completion) completion(granted);
}

std::vector<AudioSessionCall> AudioSession::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void AudioSession::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Arranges for the next calls of one operation to fail, replacing any failure still pending for
// it.
void AudioSession::failOperation(AudioSessionOperation operation, AudioStatus status, int times) {
    std::lock_guard lock(mutex_);
    auto& failure = failures_[static_cast<size_t>(operation)];
    // An ok status, zero times or a count below kAlways clears the slot instead. Perform relies on
    // this: a stored failure always has a status that makes it throw.
    if (status == audio_status::ok || times == 0 || times < kAlways)
        failure.reset();
    else
        failure = Failure{status, times};
}

void AudioSession::clearFailures() {
    std::lock_guard lock(mutex_);
    for (auto& f : failures_) f.reset();
}

// The entry is filled in completely before it joins the registry, because another thread may post
// to it at once. The registry and the returned observation share it, and cancelling through the
// observation removes it.
AudioSessionObservation AudioSession::add(EventKind kind, QueuePtr queue, std::function<void(const void*)> deliver) {
    auto entry = std::make_shared<AudioSessionObservation::Entry>();
    entry->kind = static_cast<int>(kind);
    entry->queue = std::move(queue);
    entry->deliver = std::move(deliver);
    entry->registry = registry_;
    {
        std::lock_guard lock(registry_->mutex);
        registry_->entries.push_back(entry);
    }
    return AudioSessionObservation(std::move(entry));
}

AudioSessionObservation AudioSession::observeInterruptions(QueuePtr queue,
                                                           std::function<void(const AudioSessionInterruption&)> handler) {
    // The cast holds only because events of this kind are posted as AudioSessionInterruption. The
    // other observe methods depend on the same pairing of kind and type.
    return add(EventKind::interruption, std::move(queue),
               [h = std::move(handler)](const void* e) { h(*static_cast<const AudioSessionInterruption*>(e)); });
}

AudioSessionObservation AudioSession::observeRouteChanges(QueuePtr queue,
                                                          std::function<void(const AudioSessionRouteChange&)> handler) {
    return add(EventKind::routeChange, std::move(queue),
               [h = std::move(handler)](const void* e) { h(*static_cast<const AudioSessionRouteChange*>(e)); });
}

AudioSessionObservation AudioSession::observeMediaServicesReset(QueuePtr queue, std::function<void()> handler) {
    return add(EventKind::mediaServicesReset, std::move(queue), [h = std::move(handler)](const void*) { h(); });
}

AudioSessionObservation AudioSession::observeOutputVolume(QueuePtr queue, std::function<void(float)> handler) {
    return add(EventKind::outputVolume, std::move(queue),
               [h = std::move(handler)](const void* e) { h(*static_cast<const float*>(e)); });
}

// Collects the matching entries under the registry's mutex and delivers after releasing it. An
// observer added by a handler therefore does not see the event being delivered.
template <class Event>
void AudioSession::post(EventKind kind, const Event& event) {
    std::vector<std::shared_ptr<AudioSessionObservation::Entry>> targets;
    {
        std::lock_guard lock(registry_->mutex);
        for (const auto& e : registry_->entries)
            if (e->kind == static_cast<int>(kind)) targets.push_back(e);
    }
    // Handlers run outside every lock: they may call back into the session.
    for (const auto& e : targets) {
        if (e->queue) {
            // Captures the event by value because the caller's object may be gone when the block
            // runs, and the entry by shared_ptr so it survives a cancel in between. The active
            // flag is tested when the block runs, not when it is queued.
            e->queue->async([e, event] {
                if (e->active.load(std::memory_order_acquire)) e->deliver(&event);
            });
        } else if (e->active.load(std::memory_order_acquire)) {
            e->deliver(&event);
        }
    }
}

// The session is marked inactive before the event goes out, so a handler that asks finds it
// inactive already. This bypasses perform and leaves no entry in the call log.
void AudioSession::beginInterruption() {
    {
        std::lock_guard lock(mutex_);
        state_.active = false;
    }
    postInterruption({audio_session_interruption::began, std::nullopt});
}

// Does not reactivate the session; that takes a setActive call. Without shouldResume the options
// are present but 0, whereas the began event carries none.
void AudioSession::endInterruption(bool shouldResume) {
    postInterruption({audio_session_interruption::ended, shouldResume ? audio_session_interruption::shouldResume : 0});
}

// Sends the event alone and leaves the active flag as it is.
void AudioSession::postInterruption(const AudioSessionInterruption& interruption) {
    post(EventKind::interruption, interruption);
}

void AudioSession::changeRoute(AudioSessionRoute route, uint64_t reason) {
    AudioSessionRouteChange change;
    change.reason = reason;
    {
        std::lock_guard lock(mutex_);
        // Swapping in one locked step makes the reported previous route exactly the one replaced,
        // even when two threads change routes at once. Handlers get the new route from
        // currentRoute.
        change.previousRoute = std::exchange(route_, std::move(route));
    }
    postRouteChange(change);
}

void AudioSession::postRouteChange(const AudioSessionRouteChange& change) { post(EventKind::routeChange, change); }

void AudioSession::resetMediaServices() {
    {
        std::lock_guard lock(mutex_);
        // Category, mode, options, preferences and the active flag return to their defaults.
        // Route, volume, permission, observers, logged calls and pending failures are kept.
        state_ = State{};
    }
    // The 0 is a placeholder, since the handler for this kind ignores the event pointer.
    post(EventKind::mediaServicesReset, 0);
}

void AudioSession::setOutputVolume(float volume) {
    // NaN would pass through clamp unchanged and, being unequal even to itself, would also defeat
    // the test for an unchanged volume below.
    if (std::isnan(volume)) return;
    volume = std::clamp(volume, 0.0f, 1.0f);
    {
        std::lock_guard lock(mutex_);
        // Compared after clamping, so raising the volume from 1.0 to 1.7 posts nothing.
        if (volume == outputVolume_) return;
        outputVolume_ = volume;
    }
    post(EventKind::outputVolume, volume);
}

// Notifies no one. Setting undetermined makes the next request consult the prepared answer again.
void AudioSession::setRecordPermission(AudioSessionRecordPermission permission) {
    std::lock_guard lock(mutex_);
    recordPermission_ = permission;
}

// Has no effect on a permission that is already granted or denied.
void AudioSession::setRecordPermissionAnswer(bool granted) {
    std::lock_guard lock(mutex_);
    permissionAnswer_ = granted;
}

}  // namespace ptt

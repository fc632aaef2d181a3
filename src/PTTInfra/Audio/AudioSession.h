#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "PTTInfra/Audio/AudioDevice.h"
#include "PTTInfra/Runtime/DispatchQueue.h"

namespace ptt {

// The process's audio session: how the app wants to use sound (category, mode,
// options), whether it holds the sound system (activation), the buffer size
// and rate it would like, and the events the system raises about it
// (interruptions, route changes, a reset of the media services, output
// volume). A phone arbitrates these between apps; a desktop does not, so on
// Linux this object keeps the settings, answers the calls, and raises the
// events when told to. Tests make it fail on demand and raise events at will.

enum class AudioSessionCategory { soloAmbient, ambient, playback, record, playAndRecord };
enum class AudioSessionMode { defaultMode, spokenAudio, voiceChat };

// Category option bits.
using AudioSessionCategoryOptions = uint32_t;
namespace audio_session_option {
inline constexpr AudioSessionCategoryOptions mixWithOthers = 0x1;
inline constexpr AudioSessionCategoryOptions duckOthers = 0x2;
inline constexpr AudioSessionCategoryOptions allowBluetooth = 0x4;  // hands-free profile
inline constexpr AudioSessionCategoryOptions defaultToSpeaker = 0x8;
inline constexpr AudioSessionCategoryOptions allowBluetoothA2DP = 0x20;
}  // namespace audio_session_option

// Activation option bits.
inline constexpr uint32_t kAudioSessionNotifyOthersOnDeactivation = 0x1;

enum class AudioSessionOperation { setCategory, setPreferredIOBufferDuration, setPreferredSampleRate, activate, deactivate };

enum class AudioSessionRecordPermission { undetermined, denied, granted };

std::string_view toString(AudioSessionCategory category) noexcept;
std::string_view toString(AudioSessionMode mode) noexcept;
std::string_view toString(AudioSessionOperation operation) noexcept;

// A session call that failed. what() reads
// "Audio session <operation> failed with status <status>".
class AudioSessionError : public std::runtime_error {
public:
    AudioSessionError(AudioSessionOperation operation, AudioStatus status);
    AudioSessionOperation operation() const noexcept { return operation_; }
    AudioStatus status() const noexcept { return status_; }

private:
    AudioSessionOperation operation_;
    AudioStatus status_;
};

// One call made on the session, failed ones included, with exactly the values
// passed. Only the fields of its operation are meaningful; the factories set
// just those.
struct AudioSessionCall {
    AudioSessionOperation operation = AudioSessionOperation::setCategory;
    AudioSessionCategory category = AudioSessionCategory::soloAmbient;
    AudioSessionMode mode = AudioSessionMode::defaultMode;
    AudioSessionCategoryOptions options = 0;  // category or activation options
    double value = 0;                         // buffer duration (s) or sample rate (Hz)
    AudioStatus status = audio_status::ok;    // non-zero when the call failed

    static AudioSessionCall setCategory(AudioSessionCategory c, AudioSessionMode m, AudioSessionCategoryOptions o);
    static AudioSessionCall setPreferredIOBufferDuration(double seconds);
    static AudioSessionCall setPreferredSampleRate(double hz);
    static AudioSessionCall activate(uint32_t options = 0);
    static AudioSessionCall deactivate(uint32_t options = 0);
    AudioSessionCall failed(AudioStatus s) const {
        auto c = *this;
        c.status = s;
        return c;
    }
    friend bool operator==(const AudioSessionCall&, const AudioSessionCall&) = default;
};
std::string toString(const AudioSessionCall& call);
std::ostream& operator<<(std::ostream& os, const AudioSessionCall& call);

struct AudioSessionPort {
    std::string portType;
    std::string portName;
    friend bool operator==(const AudioSessionPort&, const AudioSessionPort&) = default;
};

struct AudioSessionRoute {
    std::vector<AudioSessionPort> inputs;
    std::vector<AudioSessionPort> outputs;
    friend bool operator==(const AudioSessionRoute&, const AudioSessionRoute&) = default;
};

// The events carry their information as the system delivers it: a field may
// be missing, and its receiver has to cope with that.
namespace audio_session_interruption {
inline constexpr uint64_t ended = 0;
inline constexpr uint64_t began = 1;
inline constexpr uint64_t shouldResume = 0x1;  // option bit of an ended interruption
}  // namespace audio_session_interruption

struct AudioSessionInterruption {
    std::optional<uint64_t> type;     // began or ended
    std::optional<uint64_t> options;  // ended only: shouldResume bit
};

namespace audio_session_route_change {
inline constexpr uint64_t unknown = 0;
inline constexpr uint64_t newDeviceAvailable = 1;
inline constexpr uint64_t oldDeviceUnavailable = 2;
inline constexpr uint64_t categoryChange = 3;
inline constexpr uint64_t routeOverride = 4;
inline constexpr uint64_t wakeFromSleep = 6;
inline constexpr uint64_t noSuitableRouteForCategory = 7;
inline constexpr uint64_t routeConfigurationChange = 8;
}  // namespace audio_session_route_change

struct AudioSessionRouteChange {
    std::optional<uint64_t> reason;
    AudioSessionRoute previousRoute;
};

// Keeps an observer registered; destroying or cancelling it unregisters.
// After cancel() no new delivery begins; one already under way on another
// thread may still be finishing.
class AudioSessionObservation {
public:
    AudioSessionObservation() = default;
    ~AudioSessionObservation() { cancel(); }
    AudioSessionObservation(AudioSessionObservation&& other) noexcept;
    AudioSessionObservation& operator=(AudioSessionObservation&& other) noexcept;
    AudioSessionObservation(const AudioSessionObservation&) = delete;
    AudioSessionObservation& operator=(const AudioSessionObservation&) = delete;

    void cancel();
    explicit operator bool() const noexcept { return entry_ != nullptr; }

    struct Entry;

private:
    friend class AudioSession;
    explicit AudioSessionObservation(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<Entry> entry_;
};

class AudioSession {
public:
    AudioSession();
    ~AudioSession();
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    // The process's session. Tests construct their own.
    static AudioSession& shared();

    // --- what the app asks. Each throws AudioSessionError when told to fail,
    // leaving the previous setting in force. Thread safe.
    void setCategory(AudioSessionCategory category, AudioSessionMode mode, AudioSessionCategoryOptions options);
    void setPreferredIOBufferDuration(double seconds);
    void setPreferredSampleRate(double hz);
    // setActive(false, ...) is a deactivation.
    void setActive(bool active, uint32_t options = 0);

    AudioSessionCategory category() const;
    AudioSessionMode mode() const;
    AudioSessionCategoryOptions categoryOptions() const;
    bool isActive() const;
    double preferredIOBufferDuration() const;  // 0 until set
    double preferredSampleRate() const;        // 0 until set
    AudioSessionRoute currentRoute() const;
    float outputVolume() const;
    AudioSessionRecordPermission recordPermission() const;
    // Undetermined: settles it with the answer the system was told to give
    // (granted unless setRecordPermissionAnswer said otherwise); then calls
    // `completion` on the calling thread with whether recording is granted.
    void requestRecordPermission(const std::function<void(bool granted)>& completion);

    // Every call in order, failed ones included.
    std::vector<AudioSessionCall> calls() const;
    void clearCalls();

    // --- failure injection: the next `times` calls of the operation
    // (kAlways: every call) throw AudioSessionError with `status`.
    static constexpr int kAlways = -1;
    void failOperation(AudioSessionOperation operation, AudioStatus status, int times = kAlways);
    void clearFailures();

    // --- observers. The handler runs on `queue` (asynchronously), or on the
    // raising thread when `queue` is null.
    AudioSessionObservation observeInterruptions(QueuePtr queue, std::function<void(const AudioSessionInterruption&)> handler);
    AudioSessionObservation observeRouteChanges(QueuePtr queue, std::function<void(const AudioSessionRouteChange&)> handler);
    AudioSessionObservation observeMediaServicesReset(QueuePtr queue, std::function<void()> handler);
    AudioSessionObservation observeOutputVolume(QueuePtr queue, std::function<void(float)> handler);

    // --- what the system does (tests and the desktop glue call these).
    // An interruption begins: the session is deactivated, then observers hear
    // type began.
    void beginInterruption();
    // It ends: observers hear type ended with the should-resume bit as given.
    // The session stays inactive until the app activates it.
    void endInterruption(bool shouldResume);
    // Any interruption notification, also malformed ones.
    void postInterruption(const AudioSessionInterruption& interruption);
    // The route becomes `route`; observers hear `reason` and the route before.
    void changeRoute(AudioSessionRoute route, uint64_t reason);
    void postRouteChange(const AudioSessionRouteChange& change);
    // The media services restart: the session loses its category, mode,
    // options, preferences and activation, then observers hear of it.
    void resetMediaServices();
    // The user changes the output volume (clamped to [0, 1]); observers hear
    // the new value when it differs.
    void setOutputVolume(float volume);
    void setRecordPermission(AudioSessionRecordPermission permission);
    void setRecordPermissionAnswer(bool granted);

    static AudioSessionRoute defaultRoute();

    struct Registry;  // the observers; opaque

private:
    enum class EventKind { interruption, routeChange, mediaServicesReset, outputVolume };
    struct Failure {
        AudioStatus status;
        int remaining;
    };
    struct State {
        AudioSessionCategory category = AudioSessionCategory::soloAmbient;
        AudioSessionMode mode = AudioSessionMode::defaultMode;
        AudioSessionCategoryOptions options = 0;
        bool active = false;
        double preferredIOBufferDuration = 0;
        double preferredSampleRate = 0;
    };

    // Records the call; throws when it is to fail.
    void perform(AudioSessionCall call, const std::function<void(State&)>& apply);
    AudioSessionObservation add(EventKind kind, QueuePtr queue, std::function<void(const void*)> deliver);
    template <class Event>
    void post(EventKind kind, const Event& event);

    mutable std::mutex mutex_;
    State state_;
    AudioSessionRoute route_;
    float outputVolume_ = 1.0f;
    AudioSessionRecordPermission recordPermission_ = AudioSessionRecordPermission::undetermined;
    bool permissionAnswer_ = true;
    std::vector<AudioSessionCall> calls_;
    std::array<std::optional<Failure>, 5> failures_;

    std::shared_ptr<Registry> registry_;
};

}  // namespace ptt

#pragma once

// The view model's seam to the keychain. The app uses KeychainSecretStore
// (over KeychainHelper); tests use tests/Veltrano/support/FakeSecretStore.h.
// Every operation is a coroutine: none waits on the GUI thread.

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace ptt {

class SecretStore {
public:
    // What became of a save: stored, not stored, or not known yet (the
    // keyring was locked and its unlock window still open when the app
    // stopped waiting, or the keyring did not answer in time; the save goes
    // on and its outcome is told later).
    enum class SaveOutcome { stored, notStored, pending };

    virtual ~SecretStore() = default;
    // The stored text, or nothing (no item, unreadable, not UTF-8).
    virtual QCoro::Task<std::optional<QString>> get(QString key) = 0;
    // A failed save keeps the previous value. A pending one tells `settled`
    // (may be empty; on the main thread) whether it was stored in the end;
    // a later save or removal of the key makes it give up.
    virtual QCoro::Task<SaveOutcome> save(QString value, QString key, std::function<void(bool stored)> settled) = 0;
    // True when no item for the key remains.
    virtual QCoro::Task<bool> remove(QString key) = 0;
    // The keyring's unlock window that the app caused is open: it takes the
    // keyboard, and only the user can close it.
    virtual bool unlockWindowOpen() const = 0;
    // Told on the main thread each time it opens or closes.
    virtual void setOnUnlockWindowChanged(std::function<void(bool open)> handler) = 0;
};

}  // namespace ptt

#pragma once

// The view model's seam to the keychain. The app uses KeychainSecretStore
// (over KeychainHelper); tests use tests/Veltrano/support/FakeSecretStore.h.
// Every operation is a coroutine: none waits on the GUI thread.

#include <QCoroTask>
#include <QString>

#include <optional>

namespace ptt {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored text, or nothing (no item, unreadable, not UTF-8).
    virtual QCoro::Task<std::optional<QString>> get(QString key) = 0;
    // True when stored; a failed save keeps the previous value.
    virtual QCoro::Task<bool> save(QString value, QString key) = 0;
    // True when no item for the key remains.
    virtual QCoro::Task<bool> remove(QString key) = 0;
};

}  // namespace ptt

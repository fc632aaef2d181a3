#pragma once

#include "PTTInfra/Storage/KeychainHelper.h"
#include "Veltrano/Seams/SecretStore.h"

namespace ptt {

// The secret seam over the process's keychain store.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(KeychainHelper& keychain = KeychainHelper::shared()) : keychain_(keychain) {}

    QCoro::Task<std::optional<QString>> get(QString key) override { return keychain_.get(std::move(key)); }
    QCoro::Task<SaveOutcome> save(QString value, QString key, std::function<void(bool stored)> settled) override {
        KeychainHelper& keychain = keychain_;
        switch (co_await keychain.save(std::move(value), std::move(key), std::move(settled))) {
            case KeychainSave::stored:
                co_return SaveOutcome::stored;
            case KeychainSave::notStored:
                co_return SaveOutcome::notStored;
            case KeychainSave::pending:
                co_return SaveOutcome::pending;
        }
        co_return SaveOutcome::notStored;
    }
    QCoro::Task<bool> remove(QString key) override { return keychain_.deleteItem(std::move(key)); }
    bool unlockWindowOpen() const override { return keychain_.unlockWindowOpen(); }
    void setOnUnlockWindowChanged(std::function<void(bool open)> handler) override {
        keychain_.setOnUnlockWindowChanged(std::move(handler));
    }

private:
    KeychainHelper& keychain_;
};

}  // namespace ptt

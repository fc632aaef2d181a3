#pragma once

#include "PTTInfra/Storage/KeychainHelper.h"
#include "Veltrano/Seams/SecretStore.h"

namespace ptt {

// The secret seam over the process's keychain store.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(KeychainHelper& keychain = KeychainHelper::shared()) : keychain_(keychain) {}

    QCoro::Task<std::optional<QString>> get(QString key) override { return keychain_.get(std::move(key)); }
    QCoro::Task<bool> save(QString value, QString key) override {
        return keychain_.save(std::move(value), std::move(key));
    }
    QCoro::Task<bool> remove(QString key) override { return keychain_.deleteItem(std::move(key)); }

private:
    KeychainHelper& keychain_;
};

}  // namespace ptt

#pragma once

// Where secrets (the signed-in session) are kept: the OS keychain (Secret Service on Linux,
// the Credential Manager on Windows), or, where no keychain service answers in time, a file in
// the data folder that only its owner may read. `ORVANTA_SECRET_STORE=file` picks the file
// (tests and headless runs, where a keychain prompt would wait for nobody).

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace orvanta::backend {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The secret under `key`, or nothing when none is stored or it cannot be read.
    virtual QCoro::Task<std::optional<std::string>> read(QString key) = 0;
    // Whether the secret was stored.
    virtual QCoro::Task<bool> write(QString key, std::string secret) = 0;
    virtual QCoro::Task<bool> remove(QString key) = 0;
};

// The store for this installation: `dataDir` holds the file a keychain falls back to.
std::shared_ptr<SecretStore> openSecretStore(const QString& dataDir);

// The owner-only file store alone.
std::shared_ptr<SecretStore> fileSecretStore(const QString& dataDir);

// The keychain under `service`, falling back to the file store of `dataDir` when a keychain
// call fails for want of a service or takes longer than `timeout`.
std::shared_ptr<SecretStore> keychainSecretStore(const QString& service, const QString& dataDir,
                                                 std::chrono::milliseconds timeout);

}  // namespace orvanta::backend

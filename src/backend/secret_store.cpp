#include "backend/secret_store.h"

#include <QFile>
#include <QPointer>

#include <qt6keychain/keychain.h>
#include <QCoro/QCoroSignal>

#include "backend/backend_log.h"
#include "base/owner_only.h"

namespace orvanta::backend {

namespace {

using namespace std::chrono_literals;

constexpr auto kKeychainTimeout = 5s;
constexpr char kKeychainService[] = "Orvanta";

class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(QString dir) : dir_(std::move(dir)) {}

    QCoro::Task<std::optional<std::string>> read(QString key) override {
        QFile file(pathOf(key));
        if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
        co_return file.readAll().toStdString();
    }

    QCoro::Task<bool> write(QString key, std::string secret) override {
        const QString path = pathOf(key);
        if (!announced_) {
            announced_ = true;
            qCWarning(lcAuth) << "no keychain in use: secrets are kept in" << path
                              << "(readable by its owner only)";
        }
        co_return base::replaceOwnerOnlyFile(path, secret);
    }

    QCoro::Task<bool> remove(QString key) override {
        const QString path = pathOf(key);
        co_return !QFile::exists(path) || QFile::remove(path);
    }

private:
    QString pathOf(const QString& key) const { return dir_ + QLatin1Char('/') + key + ".secret"; }

    QString dir_;
    bool announced_ = false;
};

class KeychainSecretStore final : public SecretStore {
public:
    KeychainSecretStore(QString service, const QString& dataDir, std::chrono::milliseconds timeout)
        : service_(std::move(service)),
          fallback_(std::make_shared<FileSecretStore>(dataDir)),
          timeout_(timeout) {}

    QCoro::Task<std::optional<std::string>> read(QString key) override {
        if (usable_) {
            auto* job = new QKeychain::ReadPasswordJob(service_);
            job->setKey(key);
            const Outcome outcome = co_await run(job);
            if (outcome.error == QKeychain::NoError) co_return outcome.text.toStdString();
            if (outcome.error == QKeychain::AccessDeniedByUser) co_return std::nullopt;
        }
        // Nothing in the keychain: a run without one may have left it in the file.
        co_return co_await fallback_->read(key);
    }

    QCoro::Task<bool> write(QString key, std::string secret) override {
        if (usable_) {
            auto* job = new QKeychain::WritePasswordJob(service_);
            job->setKey(key);
            job->setTextData(QString::fromStdString(secret));
            const QKeychain::Error error = (co_await run(job)).error;
            if (error == QKeychain::NoError) co_return co_await fallback_->remove(key);
            if (error == QKeychain::AccessDeniedByUser) co_return false;
        }
        co_return co_await fallback_->write(key, std::move(secret));
    }

    QCoro::Task<bool> remove(QString key) override {
        bool removed = true;
        if (usable_) {
            auto* job = new QKeychain::DeletePasswordJob(service_);
            job->setKey(key);
            const QKeychain::Error error = (co_await run(job)).error;
            removed = error == QKeychain::NoError || error == QKeychain::EntryNotFound || !usable_;
        }
        co_return co_await fallback_->remove(key) && removed;
    }

private:
    struct Outcome {
        QKeychain::Error error = QKeychain::OtherError;
        QString text;  // what a read job found
    };

    // Runs a job to its end or the timeout. A keychain that is missing, broken or silent is
    // given up for the rest of the run: the file store takes over.
    QCoro::Task<Outcome> run(QKeychain::Job* job) {
        job->setAutoDelete(false);
        job->start();
        const auto finished = co_await qCoro(job, &QKeychain::Job::finished, timeout_);
        Outcome outcome;
        if (finished) {
            outcome.error = job->error();
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job)) {
                outcome.text = read->textData();
            }
            job->deleteLater();
        } else {
            // It may still answer; it goes when it does.
            QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        }
        if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound &&
            outcome.error != QKeychain::AccessDeniedByUser && usable_) {
            usable_ = false;
            qCWarning(lcAuth) << "keychain unavailable:"
                              << (finished ? job->errorString() : QStringLiteral("no answer"));
        }
        co_return outcome;
    }

    QString service_;
    std::shared_ptr<FileSecretStore> fallback_;
    std::chrono::milliseconds timeout_;
    bool usable_ = true;
};

}  // namespace

std::shared_ptr<SecretStore> fileSecretStore(const QString& dataDir) {
    return std::make_shared<FileSecretStore>(dataDir);
}

std::shared_ptr<SecretStore> keychainSecretStore(const QString& service, const QString& dataDir,
                                                 std::chrono::milliseconds timeout) {
    return std::make_shared<KeychainSecretStore>(service, dataDir, timeout);
}

std::shared_ptr<SecretStore> openSecretStore(const QString& dataDir) {
    if (qgetenv("ORVANTA_SECRET_STORE") == "file") return fileSecretStore(dataDir);
    return keychainSecretStore(QString::fromLatin1(kKeychainService), dataDir, kKeychainTimeout);
}

}  // namespace orvanta::backend

#include "tracker/tracker_service.h"

#include <QLocale>
#include <QUrl>

#include <algorithm>

#include "backend/auth_session.h"
#include "backend/secret_store.h"
#include "backend/sync_rpc_transport.h"
#include "base/detach.h"
#include "contracts/backend_calls.h"
#include "contracts/hlc.h"
#include "contracts/known_keys.h"
#include "contracts/sync_limits.h"
#include "contracts/value_types.h"
#include "sync/local_store.h"
#include "sync/sync_engine.h"
#include "tracker/language_tag.h"
#include "tracker/service_state.h"
#include "tracker/tracker_log.h"

Q_LOGGING_CATEGORY(lcTracker, "orvanta.tracker", QtInfoMsg)

namespace orvanta::tracker {

namespace calls = contracts::backend;
namespace key = contracts::key;
using contracts::Json;
using contracts::JsonObjectBuilder;

namespace {

bool isDeviceId(std::string_view text) {
    return text.size() == 36 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
           });
}

}  // namespace

std::shared_ptr<TrackerService> TrackerService::create(
    std::shared_ptr<TrackerHost> host, base::WallClock wall,
    std::shared_ptr<base::TimerFacility> timers) {
    return std::shared_ptr<TrackerService>(
        new TrackerService(std::move(host), std::move(wall), std::move(timers)));
}

TrackerService::TrackerService(std::shared_ptr<TrackerHost> host, base::WallClock wall,
                               std::shared_ptr<base::TimerFacility> timers)
    : host_(std::move(host)),
      wall_(base::wallOrSystem(std::move(wall))),
      timers_(timers ? std::move(timers) : base::eventLoopTimers()),
      listeners_(lcTracker) {
    config_ = host_->config();
    webAppUrl_ = webAppBase(config_).toStdString();
}

TrackerService::~TrackerService() {
    if (user_) user_->stop();
    if (authListening_) authListening_();
}

backend::AuthSession& TrackerService::auth() {
    if (!config_) throw NotConfigured();
    if (!auth_) {
        auth_ = std::make_unique<backend::AuthSession>(
            backend::BackendConfig{QUrl(config_->backendUrl), config_->publishableKey},
            backend::openSecretStore(host_->dataDir()), wall_);
        // A sign-in or sign-out of the session, wherever it came from, is followed by a
        // restore on a later turn of the event loop.
        authListening_ = auth_->onAuthStateChange([weak = weak_from_this()](backend::AuthEvent) {
            if (auto self = weak.lock()) {
                self->timers_->set(
                    [weak] {
                        if (auto later = weak.lock()) {
                            base::detach(later->restore(), lcTracker(), "session restore");
                        }
                    },
                    0);
            }
        });
    }
    return *auth_;
}

std::function<void()> TrackerService::subscribe(std::function<void(const TrackerEvent&)> listener) {
    return listeners_.add(std::move(listener));
}

// --- session -------------------------------------------------------------------------------

QCoro::Task<std::shared_ptr<TrackerService::UserSession>> TrackerService::restore() {
    auto self = shared_from_this();
    // Named, not converted inside the co_await: GCC 12 destroys such temporaries twice.
    std::function<QCoro::Task<std::shared_ptr<UserSession>>()> start = [this] {
        return restoreOnce();
    };
    co_return co_await restores_.run(std::move(start));
}

QCoro::Task<std::shared_ptr<TrackerService::UserSession>> TrackerService::restoreOnce() {
    if (!config_) {
        authChecked_ = true;
        co_return std::shared_ptr<UserSession>();
    }
    const auto session = co_await auth().getSession();
    authChecked_ = true;
    if (!session) {
        if (user_) stopUser();
        schedulePublication();
        co_return std::shared_ptr<UserSession>();
    }
    // Copies: QCoro moves from whatever `co_return` names, members included.
    if (user_ && user_->userId == session->userId) co_return std::shared_ptr(user_);

    if (user_) stopUser();
    const std::string deviceIdText = co_await deviceId();
    user_ = openUser(session->userId, session->email, deviceIdText);
    co_await host_->setSyncTimer(true);
    base::detach(registerDevice(session->userId, deviceIdText), lcTracker(), "device registration");
    kick(*user_);
    schedulePublication();
    co_return std::shared_ptr(user_);
}

std::shared_ptr<TrackerService::UserSession> TrackerService::openUser(
    const std::string& userId, std::optional<std::string> email, const std::string& device) {
    auto user = std::make_shared<UserSession>();
    user->userId = userId;
    user->email = std::move(email);
    user->storage = sync::openLocalStore("ov-" + userId);
    sync::EngineOptions options;
    options.storage = user->storage;
    options.transport = backend::createSyncTransport(auth().client());
    options.deviceId = device;
    options.userId = userId;
    options.platform = host_->kind();
    options.wall = wall_;
    options.timers = timers_;
    try {
        user->engine = sync::openSyncEngine(std::move(options));
    } catch (...) {
        user->storage->close();
        throw;
    }
    const std::weak_ptr<TrackerService> weak = weak_from_this();
    auto unsubscribe = user->engine->subscribe([weak](const sync::TableSet&) {
        if (auto self = weak.lock()) self->schedulePublication();
    });
    auto stopNotices = user->engine->onNotice([weak](const sync::Notice& notice) {
        auto self = weak.lock();
        if (!self) return;
        if (notice.kind == sync::Notice::Kind::rejected) {
            self->listeners_.notify({TrackerEvent::Type::rejected, nullptr, notice.code});
        } else if (notice.kind == sync::Notice::Kind::auth_required) {
            base::detach(self->auth().refreshSession(), lcTracker(), "session refresh");
        }
        self->schedulePublication();
    });
    // A sync that ends changing nothing still ends "syncing".
    auto stopStatus = user->engine->onStatus([weak](const sync::EngineStatus&) {
        if (auto self = weak.lock()) self->schedulePublication();
    });
    user->stop = [engine = user->engine, storage = user->storage, unsubscribe, stopNotices,
                  stopStatus] {
        unsubscribe();
        stopNotices();
        stopStatus();
        engine->close();
        storage->close();
    };
    return user;
}

void TrackerService::stopUser() {
    if (!user_) return;
    user_->stop();
    user_.reset();
    base::detach(host_->setSyncTimer(false), lcTracker(), "stopping the sync timer");
    schedulePublication();
}

QCoro::Task<std::string> TrackerService::deviceId() {
    const auto stored = co_await host_->read(StorageArea::local, kDeviceKey);
    if (stored && stored->isString() && isDeviceId(stored->asString())) {
        co_return std::string(stored->asString());
    }
    std::string fresh = contracts::newUuidV7(wall_());
    co_await host_->write(StorageArea::local, kDeviceKey, Json::string(fresh));
    co_return fresh;
}

QCoro::Task<> TrackerService::registerDevice(std::string userId, std::string device) {
    auto self = shared_from_this();
    if (!registered_.insert(userId).second) co_return;
    bool registered = false;
    try {
        const Json arguments = JsonObjectBuilder()
                                   .set(key::p_device_id, device)
                                   .set(key::p_platform, host_->kind())
                                   .set(key::p_app_version, host_->appVersion())
                                   .set(key::p_protocol, Json(contracts::kProtocolVersion))
                                   .set(key::p_locale, languageTag(QLocale::system().uiLanguages()))
                                   .build();
        registered = (co_await auth().client()->rpc(calls::kRegisterDevice, arguments)).ok();
    } catch (const std::exception& e) {
        qCInfo(lcTracker) << "device registration failed:" << e.what();
    }
    // Tried again at the next opening of this user's session.
    if (!registered) registered_.erase(userId);
}

QCoro::Task<std::shared_ptr<TrackerService::UserSession>> TrackerService::requireUser() {
    auto user = co_await restore();
    if (!user) throw NotSignedIn();
    co_return user;
}

QCoro::Task<> TrackerService::wake() {
    co_await restore();
}

QCoro::Task<> TrackerService::syncNow() {
    auto self = shared_from_this();
    if (auto user = co_await restore()) co_await user->engine->sync();
}

QCoro::Task<> TrackerService::signOut() {
    auto self = shared_from_this();
    const auto user = co_await restore();
    if (config_) co_await auth().signOut();
    stopUser();
    co_await host_->remove(StorageArea::session, kIdleKey);
    if (user) {
        try {
            sync::deleteLocalStore("ov-" + user->userId);
        } catch (const std::exception& e) {
            qCWarning(lcTracker) << "the signed-out user's local store stays:" << e.what();
        }
    }
    schedulePublication();
}

}  // namespace orvanta::tracker

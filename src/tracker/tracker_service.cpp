#include "tracker/tracker_service.h"

#include <QDateTime>
#include <QLocale>
#include <QLoggingCategory>

#include <QUrl>

#include <algorithm>
#include <array>

#include "backend/auth_session.h"
#include "backend/secret_store.h"
#include "backend/sync_rpc_transport.h"
#include "contracts/backend_calls.h"
#include "contracts/known_keys.h"
#include "contracts/sync_limits.h"
#include "contracts/value_types.h"
#include "sync/detached.h"
#include "sync/local_store.h"
#include "sync/shared_completion.h"
#include "sync/sync_engine.h"
#include "tracker/entry_writes.h"
#include "tracker/snapshot_reader.h"

Q_LOGGING_CATEGORY(lcTracker, "orvanta.tracker")

namespace orvanta::tracker {

namespace calls = contracts::backend;
namespace key = contracts::key;
using contracts::Json;
using contracts::JsonObjectBuilder;
using contracts::JsonView;
using contracts::Table;

namespace {

constexpr int kPublicationDelayMs = 30;
constexpr char kDefaultWebAppUrl[] = "http://127.0.0.1:8470";
constexpr char kDeviceKey[] = "ov.device";
constexpr char kLinkKey[] = "ov.link";
constexpr char kLinkErrorKey[] = "ov.link_error";
constexpr char kIdleKey[] = "ov.idle";
constexpr int64_t kLinkLifetimeMs = 600000;
constexpr size_t kMaxLinkCodeLength = 512;
constexpr size_t kNonceBytes = 32;
constexpr char kDeviceLinkClient[] = "desktop";

int64_t systemWall() {
    return QDateTime::currentMSecsSinceEpoch();
}

std::string withoutTrailingSlashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

bool isDeviceId(std::string_view text) {
    return text.size() == 36 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
           });
}

// Trimmed at both ends, then cut to what a description may hold.
std::string cleanDescription(const std::string& text) {
    return contracts::truncateUtf16(QString::fromStdString(text).trimmed().toStdString(),
                                    contracts::kDescriptionMaxLength);
}

template <typename T>
QCoro::Task<> detach(QCoro::Task<T> task, const char* what) {
    return sync::detach(std::move(task), lcTracker(), what);
}

const contracts::Key kNonce = contracts::Key::intern("nonce");
const contracts::Key kCreatedAt = contracts::Key::intern("createdAt");

}  // namespace

std::string_view linkErrorName(LinkError error) {
    switch (error) {
        case LinkError::failed:
            return "failed";
        case LinkError::expired:
            return "expired";
        case LinkError::rate_limited:
            return "rate_limited";
        case LinkError::network:
            return "network";
    }
    return "failed";
}

struct TrackerService::UserSession {
    std::string userId;
    std::optional<std::string> email;
    std::shared_ptr<sync::SyncEngine> engine;
    std::shared_ptr<sync::LocalStore> storage;
    std::function<void()> stop;
};

std::shared_ptr<TrackerService> TrackerService::create(
    std::shared_ptr<TrackerHost> host, contracts::WallClock wall,
    std::shared_ptr<sync::TimerFacility> timers) {
    return std::shared_ptr<TrackerService>(
        new TrackerService(std::move(host), std::move(wall), std::move(timers)));
}

TrackerService::TrackerService(std::shared_ptr<TrackerHost> host, contracts::WallClock wall,
                               std::shared_ptr<sync::TimerFacility> timers)
    : host_(std::move(host)),
      wall_(wall ? std::move(wall) : systemWall),
      timers_(timers ? std::move(timers) : sync::eventLoopTimers()) {
    config_ = host_->config();
    webAppUrl_ =
        withoutTrailingSlashes(config_ && config_->webAppUrl ? config_->webAppUrl->toStdString()
                                                             : std::string(kDefaultWebAppUrl));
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
                        if (auto later = weak.lock()) detach(later->restore(), "session restore");
                    },
                    0);
            }
        });
    }
    return *auth_;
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
    detach(registerDevice(session->userId, deviceIdText), "device registration");
    detach(user_->engine->sync(), "sync");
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
            self->send({TrackerEvent::Type::rejected, nullptr, notice.code});
        } else if (notice.kind == sync::Notice::Kind::auth_required) {
            detach(self->auth().refreshSession(), "session refresh");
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
    detach(host_->setSyncTimer(false), "stopping the sync timer");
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
        const QStringList languages = QLocale::system().uiLanguages();
        const std::string locale =
            languages.isEmpty() ? std::string("en") : languages.front().toStdString();
        const Json arguments = JsonObjectBuilder()
                                   .set(key::p_device_id, device)
                                   .set(key::p_platform, host_->kind())
                                   .set(key::p_app_version, host_->appVersion())
                                   .set(key::p_protocol, Json(contracts::kProtocolVersion))
                                   .set(key::p_locale, locale)
                                   .build();
        const QString procedure = QString::fromLatin1(
            calls::kRegisterDevice.data(), static_cast<qsizetype>(calls::kRegisterDevice.size()));
        registered = (co_await auth().client()->rpc(procedure, arguments)).ok();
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

// --- commands ------------------------------------------------------------------------------

void TrackerService::kick(const UserSession& user) {
    detach(user.engine->sync(), "sync");
}

QCoro::Task<> TrackerService::startTimer(command::Start command) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    const auto workspace = defaultWorkspace(*user->engine, user->userId);
    if (!workspace) throw NoWorkspace();
    requireWritten(
        user->engine->startTimer({.workspaceId = *workspace,
                                  .tz = localTimeZone(),
                                  .projectId = std::move(command.projectId),
                                  .description = cleanDescription(command.description)}));
    kick(*user);
}

QCoro::Task<> TrackerService::stopTimer() {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    if (stopRunningEntry(*user->engine, user->userId)) kick(*user);
}

QCoro::Task<> TrackerService::toggle() {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    if (runningEntry(*user->engine, user->userId)) {
        co_await stopTimer();
    } else {
        // Named: GCC 12 destroys a braced temporary given to a coroutine in a co_await twice.
        command::Start blank;
        co_await startTimer(std::move(blank));
    }
}

QCoro::Task<> TrackerService::start(std::string description) {
    command::Start command{std::move(description), std::nullopt};
    co_await startTimer(std::move(command));
}

QCoro::Task<> TrackerService::run(Command command) {
    auto self = shared_from_this();
    if (auto* c = std::get_if<command::Start>(&command)) {
        co_await startTimer(*c);
    } else if (std::holds_alternative<command::Stop>(command)) {
        co_await stopTimer();
    } else if (auto* c = std::get_if<command::Continue>(&command)) {
        const auto user = co_await requireUser();
        const contracts::Row row = user->engine->row(Table::time_entries, c->entryId);
        if (!row) co_return;
        requireWritten(user->engine->startTimer(continuationOf(entryView(row), std::nullopt)));
        kick(*user);
    } else if (auto* c = std::get_if<command::EditRunning>(&command)) {
        const auto user = co_await requireUser();
        const auto running = runningEntry(*user->engine, user->userId);
        if (!running) co_return;
        JsonObjectBuilder patch;
        if (c->description) patch.set(key::description, cleanDescription(*c->description));
        if (c->projectId) {
            patch.set(key::project_id, *c->projectId ? Json::string(**c->projectId) : Json());
            patch.set(key::task_id, Json());
        }
        if (patch.empty()) co_return;
        requireWritten(user->engine->upsert(Table::time_entries, running->id, patch.build(),
                                            running->workspaceId));
        kick(*user);
    } else if (auto* c = std::get_if<command::SwitchWorkspace>(&command)) {
        const auto user = co_await requireUser();
        const auto workspaces = user->engine->workspaces();
        if (!std::binary_search(workspaces.begin(), workspaces.end(), c->workspaceId)) co_return;
        requireWritten(user->engine->upsert(
            Table::profiles, user->userId,
            JsonObjectBuilder().set(key::default_workspace_id, c->workspaceId).build(),
            std::nullopt));
        kick(*user);
    } else if (std::holds_alternative<command::SignIn>(command)) {
        co_await beginSignIn();
    } else if (std::holds_alternative<command::SignOut>(command)) {
        co_await signOut();
    } else if (std::holds_alternative<command::Sync>(command)) {
        co_await syncNow();
    } else if (auto* c = std::get_if<command::OpenApp>(&command)) {
        co_await host_->openUrl(QString::fromStdString(webAppUrl_ + c->path.value_or("")));
    } else if (auto* c = std::get_if<command::ResolveIdle>(&command)) {
        co_await resolveIdle(c->choice);
    }
}

// --- browser sign-in -----------------------------------------------------------------------

std::string TrackerService::linkPage(const std::string& nonce) const {
    // The parameters travel in the fragment, so the web server never sees them.
    return webAppUrl_ +
           "/link#nonce=" + QUrl::toPercentEncoding(QString::fromStdString(nonce)).toStdString() +
           "&client=" + kDeviceLinkClient;
}

QCoro::Task<> TrackerService::beginSignIn() {
    auto self = shared_from_this();
    if (!config_) throw NotConfigured();
    std::array<std::byte, kNonceBytes> random{};
    if (!contracts::secureRandom(random)) throw std::runtime_error("no random source");
    const std::string nonce =
        QByteArray(reinterpret_cast<const char*>(random.data()), kNonceBytes)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    co_await host_->write(
        StorageArea::session, kLinkKey,
        JsonObjectBuilder().set(kNonce, nonce).set(kCreatedAt, Json(wall_())).build());
    co_await host_->remove(StorageArea::session, kLinkErrorKey);
    schedulePublication();
    co_await host_->openUrl(QString::fromStdString(linkPage(nonce)));
}

QCoro::Task<LinkResult> TrackerService::linkFailed(LinkError error) {
    co_await host_->write(StorageArea::session, kLinkErrorKey, Json::string(linkErrorName(error)));
    schedulePublication();
    co_return error;
}

QCoro::Task<LinkResult> TrackerService::completeLink(std::string code, std::string nonce) {
    auto self = shared_from_this();
    if (!config_ || code.empty() || contracts::utf16Length(code) > kMaxLinkCodeLength) {
        co_return co_await linkFailed(LinkError::failed);
    }
    const auto request = co_await host_->read(StorageArea::session, kLinkKey);
    const std::string_view requestNonce =
        request ? (*request)[kNonce].asString() : std::string_view();
    const JsonView createdAt = request ? (*request)[kCreatedAt] : JsonView();
    const int64_t now = wall_();
    if (requestNonce.empty() || !createdAt.isInt() || (!nonce.empty() && nonce != requestNonce) ||
        now - createdAt.asInt() > kLinkLifetimeMs || now < createdAt.asInt()) {
        co_return co_await linkFailed(LinkError::expired);
    }
    const std::string usedNonce(requestNonce);
    // From here on the request is used up, whatever the outcome.
    co_await host_->remove(StorageArea::session, kLinkKey);

    const backend::HttpAnswer answer = co_await auth().client()->call(
        "POST",
        QString::fromLatin1(calls::kDeviceLinkPath.data(),
                            static_cast<qsizetype>(calls::kDeviceLinkPath.size())),
        JsonObjectBuilder().set(key::code, code).set(kNonce, usedNonce).build(), std::nullopt);
    if (answer.status == 0) co_return co_await linkFailed(LinkError::network);
    const std::optional<Json> parsed = answer.json();
    const Json body = parsed && parsed->isObject() ? *parsed : Json();
    if (answer.status != 200) {
        const std::string_view errorCode = body[key::code].asString();
        if (errorCode == "not_found") co_return co_await linkFailed(LinkError::expired);
        if (errorCode == "rate_limited" || answer.status == 429) {
            co_return co_await linkFailed(LinkError::rate_limited);
        }
        co_return co_await linkFailed(LinkError::failed);
    }
    const std::string_view access = body[key::access_token].asString();
    if (access.empty() || !body[key::refresh_token].isString()) {
        co_return co_await linkFailed(LinkError::failed);
    }
    if (co_await auth().setSession(std::string(access),
                                   std::string(body[key::refresh_token].asString()))) {
        co_return co_await linkFailed(LinkError::failed);
    }
    co_await host_->remove(StorageArea::session, kLinkErrorKey);
    co_await restore();
    co_return std::nullopt;
}

// --- idle ----------------------------------------------------------------------------------

QCoro::Task<std::optional<IdleRecord>> TrackerService::idleRecord() {
    const auto stored = co_await host_->read(StorageArea::session, kIdleKey);
    co_return stored ? IdleRecord::fromJson(*stored) : std::nullopt;
}

QCoro::Task<> TrackerService::idleState(IdleReport report) {
    auto self = shared_from_this();
    const auto user = co_await restore();
    const auto old = co_await idleRecord();
    const int64_t now = user ? user->engine->timerNow() : wall_();
    std::optional<std::string> running;
    if (user) {
        if (auto entry = runningEntry(*user->engine, user->userId)) running = entry->id;
    }
    const auto next = nextIdleRecord(report, old, running, now, host_->idleThresholdMs());
    if (next) {
        co_await host_->write(StorageArea::session, kIdleKey, next->toJson());
    } else {
        co_await host_->remove(StorageArea::session, kIdleKey);
    }
    if (next && next->complete() && (!old || !old->complete())) co_await host_->showIdlePrompt();
    schedulePublication();
}

QCoro::Task<> TrackerService::resolveIdle(std::string choice) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    const auto record = co_await idleRecord();
    // Gone from here on, whatever follows.
    co_await host_->remove(StorageArea::session, kIdleKey);
    schedulePublication();
    const contracts::Row row = record && record->complete()
                                   ? user->engine->row(Table::time_entries, record->entryId)
                                   : contracts::Row();
    if (row && row[key::deleted_at].isNull()) {
        const EntryView entry = entryView(row);
        const auto plan = planIdleResolution(idleChoiceFromName(choice), entry, record->idleStartMs,
                                             *record->returnMs);
        writeIdlePlan(*user->engine, entry, plan);
    }
    kick(*user);
}

// --- snapshots -----------------------------------------------------------------------------

QCoro::Task<Snapshot> TrackerService::snapshot() {
    auto self = shared_from_this();
    const auto link = co_await host_->read(StorageArea::session, kLinkKey);
    const auto linkError = co_await host_->read(StorageArea::session, kLinkErrorKey);
    auto idle = co_await host_->read(StorageArea::session, kIdleKey);
    const int64_t now = wall_();
    if (user_) {
        co_return signedInSnapshot(*user_->engine, user_->userId, user_->email, now,
                                   localTimeZone(), std::move(idle));
    }
    Snapshot s;
    s.configured = config_.has_value();
    s.auth = authChecked_ ? AuthState::signed_out : AuthState::loading;
    s.linkPending = link.has_value() && !link->isNull();
    if (linkError && linkError->isString()) s.linkError = std::string(linkError->asString());
    s.today = dateKey(now, localTimeZone());
    co_return s;
}

std::function<void()> TrackerService::subscribe(std::function<void(const TrackerEvent&)> listener) {
    const uint64_t id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return [weak = weak_from_this(), id] {
        if (auto self = weak.lock()) self->listeners_.erase(id);
    };
}

void TrackerService::send(const TrackerEvent& event) {
    const auto listeners = listeners_;  // a listener may unsubscribe
    for (const auto& [id, listener] : listeners) {
        try {
            listener(event);
        } catch (const std::exception& e) {
            qCWarning(lcTracker) << "listener failed:" << e.what();
        }
    }
}

void TrackerService::schedulePublication() {
    if (publicationPending_) return;
    publicationPending_ = true;
    timers_->set(
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) detach(self->publish(), "snapshot publication");
        },
        kPublicationDelayMs);
}

QCoro::Task<> TrackerService::publish() {
    auto self = shared_from_this();
    publicationPending_ = false;
    const auto built = std::make_shared<const Snapshot>(co_await snapshot());
    send({TrackerEvent::Type::snapshot, built});
    co_await host_->onSnapshot(*built);
}

}  // namespace orvanta::tracker

#pragma once

// The one object every front end works through: it follows the backend session, opens and
// closes the signed-in user's engine, registers this device, runs commands and publishes
// snapshots to its listeners and its host.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>

#include "contracts/hlc.h"
#include "sync/shared_completion.h"
#include "tracker/idle.h"
#include "tracker/snapshot.h"
#include "tracker/tracker_host.h"

namespace orvanta::backend {
class AuthSession;
}
namespace orvanta::sync {
class LocalStore;
class SyncEngine;
class TimerFacility;
}  // namespace orvanta::sync

namespace orvanta::tracker {

class NotSignedIn : public std::runtime_error {
public:
    NotSignedIn() : std::runtime_error("not signed in") {}
};

class NoWorkspace : public std::runtime_error {
public:
    NoWorkspace() : std::runtime_error("no workspace") {}
};

class NotConfigured : public std::runtime_error {
public:
    NotConfigured() : std::runtime_error("built without Supabase config") {}
};

struct TrackerEvent {
    enum class Type { snapshot, rejected };
    Type type;
    std::shared_ptr<const Snapshot> snapshot = {};                        // "snapshot"
    contracts::ErrorCode code = contracts::ErrorCode::validation_failed;  // "rejected"
};

namespace command {
struct Start {
    std::string description;
    std::optional<std::string> projectId;
};
struct Stop {};
struct Continue {
    std::string entryId;
};
struct EditRunning {
    std::optional<std::string> description;
    // Present (even as none) when the project is to change.
    std::optional<std::optional<std::string>> projectId;
};
struct SwitchWorkspace {
    std::string workspaceId;
};
struct SignIn {};
struct SignOut {};
struct Sync {};
struct OpenApp {
    std::optional<std::string> path;
};
struct ResolveIdle {
    std::string choice;  // "keep", "discard", "discard_continue" or "break"
};
}  // namespace command

using Command = std::variant<command::Start, command::Stop, command::Continue, command::EditRunning,
                             command::SwitchWorkspace, command::SignIn, command::SignOut,
                             command::Sync, command::OpenApp, command::ResolveIdle>;

// How a browser sign-in that reached this device ended.
enum class LinkError { failed, expired, rate_limited, network };
std::string_view linkErrorName(LinkError error);

// Nothing when the sign-in succeeded.
using LinkResult = std::optional<LinkError>;

class TrackerService : public std::enable_shared_from_this<TrackerService> {
public:
    // No input or output happens here. `wall` is the local clock (default: the system's);
    // `timers` run the publication window and the engine's syncs (default: the event loop's).
    static std::shared_ptr<TrackerService> create(std::shared_ptr<TrackerHost> host,
                                                  contracts::WallClock wall = {},
                                                  std::shared_ptr<sync::TimerFacility> timers = {});
    ~TrackerService();
    TrackerService(const TrackerService&) = delete;
    TrackerService& operator=(const TrackerService&) = delete;

    QCoro::Task<> wake();
    // Restores the session and, signed in, syncs and waits for it.
    QCoro::Task<> syncNow();
    QCoro::Task<Snapshot> snapshot();
    std::function<void()> subscribe(std::function<void(const TrackerEvent&)> listener);
    QCoro::Task<> run(Command command);
    QCoro::Task<> toggle();
    QCoro::Task<> start(std::string description);
    // Exchanges the code a device link carried for a session; an empty `nonce` stands for the
    // stored request's.
    QCoro::Task<LinkResult> completeLink(std::string code, std::string nonce = {});
    // The shell's report that the user went idle or came back.
    QCoro::Task<> idleState(IdleReport report);

    const std::string& webAppUrl() const { return webAppUrl_; }

private:
    struct UserSession;

    TrackerService(std::shared_ptr<TrackerHost> host, contracts::WallClock wall,
                   std::shared_ptr<sync::TimerFacility> timers);

    backend::AuthSession& auth();
    QCoro::Task<std::shared_ptr<UserSession>> restore();
    QCoro::Task<std::shared_ptr<UserSession>> restoreOnce();
    QCoro::Task<std::shared_ptr<UserSession>> requireUser();
    std::shared_ptr<UserSession> openUser(const std::string& userId,
                                          std::optional<std::string> email,
                                          const std::string& device);
    void stopUser();
    QCoro::Task<> registerDevice(std::string userId, std::string device);
    QCoro::Task<std::string> deviceId();
    QCoro::Task<> signOut();
    QCoro::Task<> beginSignIn();
    QCoro::Task<LinkResult> linkFailed(LinkError error);
    QCoro::Task<> resolveIdle(std::string choice);
    QCoro::Task<std::optional<IdleRecord>> idleRecord();
    QCoro::Task<> startTimer(command::Start command);
    QCoro::Task<> stopTimer();
    void kick(const UserSession& user);
    void schedulePublication();
    QCoro::Task<> publish();
    // The link page address for a request's nonce.
    std::string linkPage(const std::string& nonce) const;
    void send(const TrackerEvent& event);

    std::shared_ptr<TrackerHost> host_;
    contracts::WallClock wall_;
    std::shared_ptr<sync::TimerFacility> timers_;
    std::optional<TrackerConfig> config_;
    std::string webAppUrl_;
    std::unique_ptr<backend::AuthSession> auth_;
    std::function<void()> authListening_;
    bool authChecked_ = false;
    sync::SingleFlight<std::shared_ptr<UserSession>> restores_;
    std::shared_ptr<UserSession> user_;
    std::set<std::string> registered_;
    std::map<uint64_t, std::function<void(const TrackerEvent&)>> listeners_;
    uint64_t nextListener_ = 0;
    bool publicationPending_ = false;
};

}  // namespace orvanta::tracker

#pragma once

// The one object every front end works through: it follows the backend session, opens and
// closes the signed-in user's engine, registers this device, runs commands and publishes
// snapshots to its listeners and its host.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>

#include "base/listeners.h"
#include "base/single_flight.h"
#include "base/timers.h"
#include "base/wall_clock.h"
#include "contracts/entry_rules.h"
#include "tracker/idle.h"
#include "tracker/snapshot.h"
#include "tracker/tracker_host.h"

namespace orvanta::backend {
class AuthSession;
}
namespace orvanta::sync {
class LocalStore;
class SyncEngine;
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
// Changes what is given of an entry, the running one included; times are date-time texts.
struct EditEntry {
    std::string entryId;
    std::optional<std::string> description = {};
    std::optional<std::optional<std::string>> projectId = {};  // present (even as none) to change
    std::optional<std::optional<std::string>> taskId = {};
    std::optional<std::vector<std::string>> tagIds = {};
    std::optional<bool> billable = {};
    std::optional<std::string> startAt = {};
    std::optional<std::string> endAt = {};
};
// An entry for time already spent, in the default workspace.
struct AddEntry {
    std::string description = {};
    std::optional<std::string> projectId = {};
    std::optional<std::string> taskId = {};
    std::vector<std::string> tagIds = {};
    bool billable = false;
    std::string startAt;
    std::string endAt;
};
// Deletes an entry; the running entry is stopped instead unless `evenIfRunning`.
struct DeleteEntry {
    std::string entryId;
    bool evenIfRunning = false;
};
// Brings a deleted entry back, as it was, under a new id (a deletion cannot be unmade).
struct RestoreEntry {
    std::string entryId;
};
}  // namespace command

using Command =
    std::variant<command::Start, command::Stop, command::Continue, command::EditRunning,
                 command::SwitchWorkspace, command::SignIn, command::SignOut, command::Sync,
                 command::OpenApp, command::ResolveIdle, command::EditEntry, command::AddEntry,
                 command::DeleteEntry, command::RestoreEntry>;

// A write to an entry that the workspace's settings do not allow.
class EntryRefused : public std::runtime_error {
public:
    explicit EntryRefused(contracts::EntryRefusal refusal)
        : std::runtime_error(contracts::entryRefusalText(refusal)), refusal(std::move(refusal)) {}
    contracts::EntryRefusal refusal;
};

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
                                                  base::WallClock wall = {},
                                                  std::shared_ptr<base::TimerFacility> timers = {});
    ~TrackerService();
    TrackerService(const TrackerService&) = delete;
    TrackerService& operator=(const TrackerService&) = delete;

    QCoro::Task<> wake();
    // Restores the session and, signed in, syncs and waits for it.
    QCoro::Task<> syncNow();
    QCoro::Task<Snapshot> snapshot();
    // A page of the default workspace's history: the first without `beforeMs`, then the one
    // that page's `nextBeforeMs` names. Empty when signed out or without a workspace.
    QCoro::Task<HistoryPage> history(std::optional<int64_t> beforeMs);
    std::function<void()> subscribe(std::function<void(const TrackerEvent&)> listener);
    QCoro::Task<> run(Command command);
    QCoro::Task<> toggle();
    // Exchanges the code a device link carried for a session; an empty `nonce` stands for the
    // stored request's.
    QCoro::Task<LinkResult> completeLink(std::string code, std::string nonce = {});
    // The shell's report that the user went idle or came back.
    QCoro::Task<> idleState(IdleReport report);

private:
    struct UserSession;

    TrackerService(std::shared_ptr<TrackerHost> host, base::WallClock wall,
                   std::shared_ptr<base::TimerFacility> timers);

    backend::AuthSession& auth();

    // Session (tracker_service.cpp).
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

    // Commands (tracker_commands.cpp): one handler per command, so `run` does not compile
    // while a command has none.
    QCoro::Task<> handle(command::Start command);
    QCoro::Task<> handle(command::Stop command);
    QCoro::Task<> handle(command::Continue command);
    QCoro::Task<> handle(command::EditRunning command);
    QCoro::Task<> handle(command::SwitchWorkspace command);
    QCoro::Task<> handle(command::SignIn command);
    QCoro::Task<> handle(command::SignOut command);
    QCoro::Task<> handle(command::Sync command);
    QCoro::Task<> handle(command::OpenApp command);
    QCoro::Task<> handle(command::ResolveIdle command);
    QCoro::Task<> handle(command::EditEntry command);
    QCoro::Task<> handle(command::AddEntry command);
    QCoro::Task<> handle(command::DeleteEntry command);
    QCoro::Task<> handle(command::RestoreEntry command);
    // Starts a sync of the user's engine without waiting for it.
    void kick(const UserSession& user);

    // Browser sign-in (device_link.cpp).
    QCoro::Task<> beginSignIn();
    QCoro::Task<LinkResult> linkFailed(LinkError error);
    // The link page address for a request's nonce.
    std::string linkPage(const std::string& nonce) const;

    // Time away (tracker_idle.cpp).
    QCoro::Task<std::optional<IdleRecord>> idleRecord();

    // Publication (publication.cpp): snapshots after a change, at most one per window.
    void schedulePublication();
    QCoro::Task<> publish();

    std::shared_ptr<TrackerHost> host_;
    base::WallClock wall_;
    std::shared_ptr<base::TimerFacility> timers_;
    std::optional<TrackerConfig> config_;
    std::string webAppUrl_;
    std::unique_ptr<backend::AuthSession> auth_;
    std::function<void()> authListening_;
    bool authChecked_ = false;
    base::SingleFlight<std::shared_ptr<UserSession>> restores_;
    std::shared_ptr<UserSession> user_;
    std::set<std::string> registered_;
    base::Listeners<TrackerEvent> listeners_;
    bool publicationPending_ = false;
};

}  // namespace orvanta::tracker

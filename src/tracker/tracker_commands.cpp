#include <QString>

#include <algorithm>
#include <variant>

#include "base/detach.h"
#include "contracts/known_keys.h"
#include "contracts/sync_limits.h"
#include "contracts/value_types.h"
#include "sync/sync_engine.h"
#include "tracker/entry_writes.h"
#include "tracker/service_state.h"
#include "tracker/snapshot_reader.h"
#include "tracker/tracker_log.h"
#include "tracker/tracker_service.h"

namespace orvanta::tracker {

namespace key = contracts::key;
using contracts::Json;
using contracts::JsonObjectBuilder;
using contracts::Table;

QCoro::Task<> TrackerService::run(Command command) {
    auto self = shared_from_this();
    // Named: GCC 12 destroys a temporary made inside a co_await twice.
    QCoro::Task<> handling =
        std::visit([this](auto& chosen) { return handle(std::move(chosen)); }, command);
    co_await std::move(handling);
}

void TrackerService::kick(const UserSession& user) {
    base::detach(user.engine->sync(), lcTracker(), "sync");
}

QCoro::Task<> TrackerService::toggle() {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    // Named: GCC 12 destroys a braced temporary given to a coroutine in a co_await twice.
    if (runningEntry(*user->engine, user->userId)) {
        command::Stop stop;
        co_await handle(stop);
    } else {
        command::Start blank;
        co_await handle(std::move(blank));
    }
}

QCoro::Task<> TrackerService::handle(command::Start command) {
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

QCoro::Task<> TrackerService::handle(command::Stop) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    if (stopRunningEntry(*user->engine, user->userId)) kick(*user);
}

QCoro::Task<> TrackerService::handle(command::Continue command) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    const contracts::Row row = user->engine->row(Table::time_entries, command.entryId);
    if (!row) co_return;
    requireWritten(user->engine->startTimer(continuationOf(entryView(row), std::nullopt)));
    kick(*user);
}

QCoro::Task<> TrackerService::handle(command::EditRunning command) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    const auto running = runningEntry(*user->engine, user->userId);
    if (!running) co_return;
    JsonObjectBuilder patch;
    if (command.description) patch.set(key::description, cleanDescription(*command.description));
    if (command.projectId) {
        patch.set(key::project_id, *command.projectId ? Json::string(**command.projectId) : Json());
        patch.set(key::task_id, Json());
    }
    if (patch.empty()) co_return;
    requireWritten(user->engine->upsert(Table::time_entries, running->id, patch.build(),
                                        running->workspaceId));
    kick(*user);
}

QCoro::Task<> TrackerService::handle(command::SwitchWorkspace command) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    const auto workspaces = user->engine->workspaces();
    if (!std::binary_search(workspaces.begin(), workspaces.end(), command.workspaceId)) co_return;
    requireWritten(user->engine->upsert(
        Table::profiles, user->userId,
        JsonObjectBuilder().set(key::default_workspace_id, command.workspaceId).build(),
        std::nullopt));
    kick(*user);
}

QCoro::Task<> TrackerService::handle(command::EditEntry command) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    if (editEntry(*user->engine, user->userId, command)) kick(*user);
}

QCoro::Task<> TrackerService::handle(command::AddEntry command) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    const auto workspace = defaultWorkspace(*user->engine, user->userId);
    if (!workspace) throw NoWorkspace();
    addEntry(*user->engine, user->userId, *workspace, command);
    kick(*user);
}

QCoro::Task<> TrackerService::handle(command::DeleteEntry command) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    if (deleteEntry(*user->engine, user->userId, command)) kick(*user);
}

QCoro::Task<> TrackerService::handle(command::RestoreEntry command) {
    auto self = shared_from_this();
    const auto user = co_await requireUser();
    if (restoreEntry(*user->engine, user->userId, command.entryId)) kick(*user);
}

QCoro::Task<> TrackerService::handle(command::SignIn) {
    co_await beginSignIn();
}

QCoro::Task<> TrackerService::handle(command::SignOut) {
    co_await signOut();
}

QCoro::Task<> TrackerService::handle(command::Sync) {
    co_await syncNow();
}

QCoro::Task<> TrackerService::handle(command::OpenApp command) {
    auto self = shared_from_this();
    co_await host_->openUrl(QString::fromStdString(webAppUrl_ + command.path.value_or("")));
}

}  // namespace orvanta::tracker

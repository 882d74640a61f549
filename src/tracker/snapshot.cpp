#include "tracker/snapshot.h"

#include <QCollator>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <map>

#include "contracts/datetime.h"
#include "contracts/known_keys.h"
#include "sync/sync_engine.h"

namespace orvanta::tracker {

namespace key = contracts::key;
using contracts::JsonView;
using contracts::Row;
using contracts::Table;

namespace {

std::optional<std::string> optionalText(JsonView value) {
    if (!value.isString()) return std::nullopt;
    return std::string(value.asString());
}

// The user's stopped entries of a workspace, in the replica's order.
std::vector<EntryView> stoppedEntries(const sync::SyncEngine& engine, const std::string& userId,
                                      const std::string& workspaceId) {
    std::vector<EntryView> out;
    for (const Row& row : engine.rows(Table::time_entries, {.workspaceId = workspaceId})) {
        if (row[key::user_id].asString() == userId && row[key::end_at].isString()) {
            out.push_back(entryView(row));
        }
    }
    return out;
}

std::vector<ProjectChoice> projectChoices(const sync::SyncEngine& engine,
                                          const std::string& workspaceId,
                                          const std::optional<std::string>& runningProject) {
    std::map<std::string, std::string, std::less<>> clients;
    for (const Row& row : engine.rows(Table::clients, {.workspaceId = workspaceId})) {
        clients.emplace(row[key::id].asString(), row[key::name].asString());
    }
    std::vector<ProjectChoice> choices;
    for (const Row& row : engine.rows(Table::projects, {.workspaceId = workspaceId})) {
        const std::string id(row[key::id].asString());
        if (!row[key::archived_at].isNull() && id != runningProject) continue;
        ProjectChoice choice{id, std::string(row[key::name].asString()),
                             std::string(row[key::color].asString("#888888")), std::nullopt};
        if (JsonView client = row[key::client_id]; client.isString()) {
            if (auto it = clients.find(client.asString()); it != clients.end()) {
                choice.clientName = it->second;
            }
        }
        choices.push_back(std::move(choice));
    }
    QCollator collator;
    std::stable_sort(choices.begin(), choices.end(), [&](const auto& a, const auto& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return choices;
}

}  // namespace

std::string localTimeZone() {
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    return zone.isEmpty() ? std::string("UTC") : zone.toStdString();
}

std::string dateKey(int64_t ms, const std::string& zone) {
    const QTimeZone tz(QByteArray::fromStdString(zone));
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, tz.isValid() ? tz : QTimeZone::utc());
    return at.date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

EntryView entryView(const Row& row) {
    EntryView view;
    view.id = sync::rowIdText(row[key::id]);
    view.workspaceId = std::string(row[key::workspace_id].asString());
    view.projectId = optionalText(row[key::project_id]);
    view.taskId = optionalText(row[key::task_id]);
    view.description = std::string(row[key::description].asString());
    view.startAt = std::string(row[key::start_at].asString());
    view.endAt = optionalText(row[key::end_at]);
    view.billable = row[key::billable].asBool(false);
    for (uint32_t i = 0; i < row[key::tag_ids].size(); ++i) {
        if (auto tag = optionalText(row[key::tag_ids].at(i))) view.tagIds.push_back(*tag);
    }
    view.type = row[key::type].asString() == "break" ? "break" : "regular";
    return view;
}

std::optional<std::string> defaultWorkspace(const sync::SyncEngine& engine,
                                            const std::string& userId) {
    const std::vector<std::string> workspaces = engine.workspaces();
    const Row profile = engine.row(Table::profiles, userId);
    if (profile) {
        if (auto chosen = optionalText(profile[key::default_workspace_id]);
            chosen && std::binary_search(workspaces.begin(), workspaces.end(), *chosen)) {
            return chosen;
        }
    }
    if (workspaces.empty()) return std::nullopt;
    return workspaces.front();
}

std::optional<EntryView> runningEntry(const sync::SyncEngine& engine, const std::string& userId) {
    for (const Row& row : engine.rows(Table::time_entries)) {
        if (row[key::user_id].asString() == userId && row[key::end_at].isNull()) {
            return entryView(row);
        }
    }
    return std::nullopt;
}

Snapshot signedInSnapshot(const sync::SyncEngine& engine, const std::string& userId,
                          std::optional<std::string> email, int64_t localNow,
                          const std::string& zone, std::optional<contracts::Json> idle) {
    Snapshot s;
    s.configured = true;
    s.auth = AuthState::signed_in;
    s.email = std::move(email);
    for (const std::string& id : engine.workspaces()) {
        const Row row = engine.row(Table::workspaces, id);
        s.workspaces.push_back({id, row ? std::string(row[key::name].asString()) : std::string()});
    }
    s.workspaceId = defaultWorkspace(engine, userId);
    s.running = runningEntry(engine, userId);
    s.clockOffsetMs = engine.timerNow() - localNow;
    s.today = dateKey(localNow + s.clockOffsetMs, zone);
    if (s.workspaceId) {
        s.projects =
            projectChoices(engine, *s.workspaceId, s.running ? s.running->projectId : std::nullopt);
        std::vector<EntryView> stopped = stoppedEntries(engine, userId, *s.workspaceId);
        for (const EntryView& e : stopped) {
            const auto start = contracts::parseDateTime(e.startAt);
            const auto end = contracts::parseDateTime(*e.endAt);
            if (e.type != "regular" || !start || !end || dateKey(*start, zone) != s.today) continue;
            s.todayStoppedS += std::max<int64_t>(0, (*end - *start) / 1000);
        }
        std::stable_sort(stopped.begin(), stopped.end(),
                         [](const auto& a, const auto& b) { return a.startAt > b.startAt; });
        if (stopped.size() > kRecentEntries) stopped.resize(kRecentEntries);
        s.recent = std::move(stopped);
    }
    const std::set<std::string> pending = engine.pendingIds(Table::time_entries);
    s.pendingIds.assign(pending.begin(), pending.end());
    const sync::EngineStatus status = engine.status();
    s.sync.pending = status.pending;
    s.sync.syncing = status.syncing;
    s.sync.offline = status.lastError == sync::TransportErrorKind::network;
    s.sync.failed = status.lastError && *status.lastError != sync::TransportErrorKind::network;
    s.sync.updateRequired = status.blocked.has_value();
    if (idle && s.running) {
        static const contracts::Key kReturnMs = contracts::Key::intern("returnMs");
        static const contracts::Key kEntryId = contracts::Key::intern("entryId");
        if ((*idle)[kReturnMs].isNumber() && (*idle)[kEntryId].asString() == s.running->id) {
            s.idle = std::move(idle);
        }
    }
    return s;
}

}  // namespace orvanta::tracker

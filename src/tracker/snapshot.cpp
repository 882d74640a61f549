#include "tracker/snapshot_reader.h"

#include <QCollator>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <map>

#include "contracts/datetime.h"
#include "contracts/entry_rules.h"
#include "contracts/known_keys.h"
#include "sync/sync_engine.h"

namespace orvanta::tracker {

namespace key = contracts::key;
using contracts::JsonView;
using contracts::Row;
using contracts::Table;

namespace {

// Loading a zone reads the time-zone database: once per snapshot, not once per entry.
QTimeZone zoneNamed(const std::string& zone) {
    const QTimeZone tz(QByteArray::fromStdString(zone));
    return tz.isValid() ? tz : QTimeZone::utc();
}

std::optional<std::string> optionalText(JsonView value) {
    if (!value.isString()) return std::nullopt;
    return std::string(value.asString());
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

// The workspace's live tasks (active ones) or tags (not archived), by name.
std::vector<NamedChoice> namedChoices(const sync::SyncEngine& engine, Table table,
                                      const std::string& workspaceId) {
    std::vector<NamedChoice> choices;
    for (const Row& row : engine.rows(table, {.workspaceId = workspaceId})) {
        if (table == Table::tasks ? row[key::status].asString("active") != "active"
                                  : !row[key::archived_at].isNull()) {
            continue;
        }
        choices.push_back({std::string(row[key::id].asString()),
                           std::string(row[key::name].asString()),
                           std::string(row[key::project_id].asString())});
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
    return QDateTime::fromMSecsSinceEpoch(ms, zoneNamed(zone))
        .date()
        .toString(QStringLiteral("yyyy-MM-dd"))
        .toStdString();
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
    view.needsFixing = contracts::entryNeedsFixing(row.view());
    return view;
}

WorkspaceRules::WorkspaceRules(const sync::SyncEngine& engine, const std::string& userId,
                               const std::string& workspaceId)
    : workspace_(engine.row(Table::workspaces, workspaceId)), now_(engine.timerNow()) {
    for (const Row& m : engine.rows(Table::memberships, {.workspaceId = workspaceId})) {
        if (m[key::user_id].asString() != userId) continue;
        const std::string_view role = m[key::role].asString();
        manager_ = role == "owner" || role == "admin" || role == "manager";
    }
}

contracts::EntryWriteContext WorkspaceRules::context() const {
    return {.settings = workspace_[key::settings],
            .timeZone = workspace_[key::timezone].asString(),
            .manager = manager_,
            .nowMs = now_};
}

EntryView WorkspaceRules::view(const Row& row) const {
    EntryView view = entryView(row);
    if (auto refusal = contracts::entryReadOnly(row.view(), context())) {
        view.readOnly = refusal->reason;
    }
    return view;
}

namespace {

// Whole seconds of work an entry counts for: none for a break or an entry to fix.
int64_t workSeconds(const Row& row) {
    if (row[key::type].asString() == "break" || contracts::entryNeedsFixing(row.view())) return 0;
    const auto start = contracts::parseDateTime(row[key::start_at].asString());
    const auto end = contracts::parseDateTime(row[key::end_at].asString());
    return start && end ? (*end - *start) / 1000 : 0;
}

// The first day of the week holding `today`; `weekStart` as profiles keep it (0 Sunday to
// 6 Saturday).
QDate startOfWeek(QDate today, int64_t weekStart) {
    const int first = weekStart == 0 ? 7 : static_cast<int>(std::clamp<int64_t>(weekStart, 1, 6));
    return today.addDays(-((today.dayOfWeek() - first + 7) % 7));
}

}  // namespace

HistoryPage historyPage(const sync::SyncEngine& engine, const std::string& userId,
                        const std::string& workspaceId, std::optional<int64_t> beforeMs,
                        int64_t now, const std::string& zone) {
    const QTimeZone tz = zoneNamed(zone);
    auto dayStart = [&](QDate date) {
        return QDateTime(date, QTime(0, 0), tz).toMSecsSinceEpoch();
    };
    const WorkspaceRules rules(engine, userId, workspaceId);
    HistoryPage page;
    size_t count = 0;
    std::optional<QDate> lastDay;
    engine.forEachStoppedEntry(
        workspaceId, userId,
        [&](const Row& row) {
            const auto start = contracts::parseDateTime(row[key::start_at].asString());
            if (!start) return true;
            const QDate day = QDateTime::fromMSecsSinceEpoch(*start, tz).date();
            if (day != lastDay) {
                // Whole days only: a page ends where a day does.
                if (count >= kHistoryPageEntries) {
                    page.nextBeforeMs = dayStart(*lastDay);
                    return false;
                }
                page.days.push_back({day.toString(Qt::ISODate).toStdString(), 0, {}});
                lastDay = day;
            }
            page.days.back().workS += workSeconds(row);
            page.days.back().entries.push_back(rules.view(row));
            ++count;
            return true;
        },
        beforeMs);
    if (!beforeMs) {
        const Row profile = engine.row(Table::profiles, userId);
        const QDate today = QDateTime::fromMSecsSinceEpoch(now, tz).date();
        const int64_t weekBegins =
            dayStart(startOfWeek(today, profile ? profile[key::week_start].asInt(1) : 1));
        int64_t week = 0;
        engine.forEachStoppedEntry(workspaceId, userId, [&](const Row& row) {
            const auto start = contracts::parseDateTime(row[key::start_at].asString());
            if (!start || *start < weekBegins) return false;
            week += workSeconds(row);
            return true;
        });
        page.weekWorkS = week;
    }
    return page;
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
    const Row row = engine.runningEntry(userId);
    if (!row) return std::nullopt;
    return entryView(row);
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
    const QTimeZone tz = zoneNamed(zone);
    const QDate today = QDateTime::fromMSecsSinceEpoch(localNow + s.clockOffsetMs, tz).date();
    s.today = today.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    if (s.workspaceId) {
        s.projects =
            projectChoices(engine, *s.workspaceId, s.running ? s.running->projectId : std::nullopt);
        s.tasks = namedChoices(engine, Table::tasks, *s.workspaceId);
        s.tags = namedChoices(engine, Table::tags, *s.workspaceId);
        const WorkspaceRules rules(engine, userId, *s.workspaceId);
        JsonView required = rules.context().settings[contracts::Key::intern("required_fields")];
        for (const auto& [setting, column] :
             {std::pair{"project", "project_id"}, std::pair{"task", "task_id"},
              std::pair{"description", "description"}, std::pair{"tags", "tag_ids"}}) {
            if (required[contracts::Key::intern(setting)].asBool(false)) {
                s.requiredFields.emplace_back(column);
            }
        }
        // Stopped entries come latest start first: the recent ones, then today's; nothing that
        // started before today need be looked at.
        const int64_t dayStart = QDateTime(today, QTime(0, 0), tz).toMSecsSinceEpoch();
        const int64_t dayEnd = QDateTime(today.addDays(1), QTime(0, 0), tz).toMSecsSinceEpoch();
        engine.forEachStoppedEntry(*s.workspaceId, userId, [&](const Row& row) {
            const auto start = contracts::parseDateTime(row[key::start_at].asString());
            const auto end = contracts::parseDateTime(row[key::end_at].asString());
            const bool recent = s.recent.size() < kRecentEntries;
            if (recent) s.recent.push_back(rules.view(row));
            if (!start || *start < dayStart) return recent;
            if (end && *start < dayEnd && row[key::type].asString() != "break") {
                s.todayStoppedS += std::max<int64_t>(0, (*end - *start) / 1000);
            }
            return true;
        });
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

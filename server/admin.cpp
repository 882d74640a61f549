/*
 * Runs one command line against the store. runAdmin turns the arguments into a command and its
 * options, opens the database, wraps it in a ServerWriter and picks the branch for the command.
 * Helpers that take a txid work inside a write their caller has already opened and use the id that
 * write handed to its callback; updateColumn and seedDemo open writes of their own. Helpers throw
 * on bad input, which becomes exit status 1, while a missing or unknown command gives 2. Results
 * go to standard output and complaints to standard error.
 */
#include "admin.h"

#include <QFile>
#include <QTextStream>

#include <map>

#include "accounts.h"
#include "base/owner_only.h"
#include "contracts/datetime.h"
#include "contracts/known_keys.h"
#include "contracts/value_types.h"

namespace orvanta::devserver {

namespace key = contracts::key;
using contracts::JsonArrayBuilder;
using contracts::JsonObjectBuilder;
using contracts::Key;

namespace {

// Doubles as the marker that seeding has been done: seedDemo looks for this address before it
// creates anything.
constexpr const char* kDemoEmail = "demo@orvanta.test";

// One stream for the whole process, built at first use, so that all output shares one buffer and
// keeps its order. A '\n' does not flush it; the rest is written when the stream is destroyed at
// normal exit.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

// "--name value" pairs and bare "--flag" switches after the command.
std::map<QString, QString> options(const QStringList& arguments, qsizetype from) {
    // For example "--name Acme --archived --client X" gives name=Acme, archived=true and client=X.
    // A switch given twice keeps its last value.
    std::map<QString, QString> found;
    for (qsizetype i = from; i < arguments.size(); ++i) {
        // A word that no switch has claimed as its value is skipped without an error.
        if (!arguments[i].startsWith(QStringLiteral("--"))) continue;
        const QString name = arguments[i].mid(2);
        // The next word is a value unless it starts with two dashes, so "-5" can be a value but
        // "--5" cannot.
        const bool hasValue =
            i + 1 < arguments.size() && !arguments[i + 1].startsWith(QStringLiteral("--"));
        // The increment steps over the value, so the loop does not look at it again as a possible
        // switch.
        found[name] = hasValue ? arguments[++i] : QStringLiteral("true");
    }
    return found;
}

// Throws for an option that is absent or empty; runAdmin's handler prints the message, so callers
// need no check of their own.
std::string required(const std::map<QString, QString>& given, const char* name) {
    auto it = given.find(QString::fromLatin1(name));
    if (it == given.end() || it->second.isEmpty()) {
        throw std::invalid_argument(std::string("missing --") + name);
    }
    return it->second.toStdString();
}

// Checks only the form of the id. Whether a row with that id exists is for the caller to find out.
std::string uuidOption(const std::map<QString, QString>& given, const char* name) {
    std::string value = required(given, name);
    if (!contracts::isUuid(value))
        throw std::invalid_argument(std::string("--") + name + " must be a UUID");
    return value;
}

// Must run inside a write, whose transaction id is `txid`. Columns without a value are set to an
// empty Json instead of being left out, so the row names each of them. Returns the new id, which
// addProject can take as its client.
std::string addClient(ServerWriter& writer, const std::string& workspaceId, const std::string& name,
                      const std::string& by, int64_t txid) {
    const std::string id = writer.newId();
    writer.put(Table::clients,
               JsonObjectBuilder()
                   .set(key::id, id)
                   .set(key::workspace_id, workspaceId)
                   .set(key::name, name)
                   .set(key::email, Json())
                   .set(key::address, Json())
                   .set(key::note, Json())
                   .set(key::currency, Json())
                   .set(key::archived_at, Json())
                   .build(),
               by, txid);
    return id;
}

// Works like addClient. Without a `clientId` the project belongs to no client, and `archived`
// decides whether archived_at holds the writer's current time or stays empty.
std::string addProject(ServerWriter& writer, const std::string& workspaceId,
                       const std::string& name, const std::optional<std::string>& clientId,
                       bool archived, const std::string& by, int64_t txid) {
    const std::string id = writer.newId();
    writer.put(Table::projects,
               JsonObjectBuilder()
                   .set(key::id, id)
                   .set(key::workspace_id, workspaceId)
                   .set(key::client_id, clientId ? Json::string(*clientId) : Json())
                   .set(key::name, name)
                   .set(key::color, "#2f5bea")
                   .set(key::visibility, "public")
                   .set(key::billable_default, Json(true))
                   .set(key::estimate, contracts::parseJson(
                                           R"({"type":"none","source":"manual","seconds":null,)"
                                           R"("amount_minor":null,"reset":"none","alert_pct":[]})"))
                   .set(key::note, Json())
                   .set(key::is_template, Json(false))
                   .set(key::archived_at, archived ? Json::string(writer.now()) : Json())
                   .build(),
               by, txid);
    return id;
}

// Takes both ends in milliseconds and stores them as UTC text, with the duration in whole seconds:
// an hour is 3600000 / 1000 = 3600. `userId` is both the entry's user and the author of the write.
// The caller must pass the workspace that `projectId` belongs to, as nothing here compares them.
void addEntry(ServerWriter& writer, const std::string& workspaceId, const std::string& userId,
              const std::string& projectId, const std::string& description, int64_t startMs,
              int64_t endMs, int64_t txid) {
    writer.put(Table::time_entries,
               JsonObjectBuilder()
                   .set(key::id, writer.newId())
                   .set(key::workspace_id, workspaceId)
                   .set(key::user_id, userId)
                   .set(key::project_id, projectId)
                   .set(key::task_id, Json())
                   .set(key::description, description)
                   .set(key::start_at, contracts::formatUtc(startMs))
                   .set(key::end_at, contracts::formatUtc(endMs))
                   .set(key::duration_s, Json((endMs - startMs) / 1000))
                   .set(key::billable, Json(true))
                   .set(key::tag_ids, JsonArrayBuilder().build())
                   .set(key::type, "regular")
                   .set(key::approval_status, "none")
                   .set(key::approval_request_id, Json())
                   .set(key::invoice_id, Json())
                   .set(key::custom_fields, JsonObjectBuilder().build())
                   .set(key::tz, "UTC")
                   .set(key::source, "web")
                   .set(key::source_ref, Json())
                   .set(key::end_src, "stop")
                   .build(),
               userId, txid);
}

// Sets one column of a stored row as the backend: the column gets a fresh stamp, every other
// column keeps its own, so no client write is lost to the change.
void putColumn(ServerWriter& writer, Table table, const Row& row, Key column, Json value,
               int64_t txid) {
    // Starts from the stamps the row already has, or from none if _hlc is not an object, so that
    // only the stamp of `column` is replaced below.
    JsonObjectBuilder stamps(row[key::_hlc].isObject() ? row[key::_hlc] : JsonView());
    stamps.set(column, writer.stamp());
    // The builder starts as a copy of the whole row, then the changed column and the new stamps
    // are set over it. The row's own created_by goes along as the author.
    writer.put(table,
               JsonObjectBuilder(row.view())
                   .set(column, std::move(value))
                   .set(key::_hlc, stamps.build())
                   .build(),
               std::string(row[key::created_by].asString()), txid);
}

// `putColumn` on the row `id`, in a write of its own; the new value is made from the row.
void updateColumn(ServerWriter& writer, Table table, std::string_view id, Key column,
                  const std::function<Json(const Row&)>& value) {
    ServerDatabase& db = writer.db();
    // The row is read inside the write, so the new value is worked out from the same state it
    // replaces. Reading it beforehand would let another change slip in between and be overwritten.
    db.write([&](int64_t txid) {
        const Row row = db.row(table, id);
        if (!row) throw std::invalid_argument("no such row");
        putColumn(writer, table, row, column, value(row), txid);
        return true;
    });
}

// Rows an admin adds are created by the workspace's owner.
std::string ownerOf(ServerDatabase& db, const std::string& workspaceId) {
    // Also serves as the check that the workspace exists: an unknown id throws here, before the
    // caller opens its write.
    const Row workspace = db.row(Table::workspaces, workspaceId);
    if (!workspace) throw std::invalid_argument("no such workspace");
    return std::string(workspace[key::owner_id].asString());
}

// `history` more entries, one every two hours before the last week, make a heavy account.
int seedDemo(ServerWriter& writer, const QString& dataDir, int64_t now, int64_t history) {
    ServerDatabase& db = writer.db();
    const QString passwordFile = demoPasswordFile(dataDir);
    // Makes a second run harmless: nothing is added, `history` is ignored, and the output points
    // to the password file from the first run.
    if (db.accountByEmail(kDemoEmail)) {
        out() << "the demo account " << kDemoEmail << " exists; its password is in " << passwordFile
              << '\n';
        return 0;
    }
    // Eight random bytes, so 16 hex digits.
    const std::string password = randomHex(8);
    auto created = createAccount(writer, NewAccount{kDemoEmail, password, "Demo User"});
    // createAccount answers either an id or a Refusal. A Refusal makes std::get throw, which ends
    // the command with status 1 before any demo row is written.
    const std::string userId = std::get<std::string>(created);
    // The account must already have its profile and default workspace when createAccount returns,
    // since most of the demo rows go there.
    const std::string personal(
        db.row(Table::profiles, userId)[key::default_workspace_id].asString());

    db.write([&](int64_t txid) {
        const std::string agency = createWorkspace(writer, userId, "Northwind Agency", txid);
        const std::string acme = addClient(writer, personal, "Acme Corp", userId, txid);
        const std::string globex = addClient(writer, agency, "Globex", userId, txid);
        // The order matters below: indexes 0 and 1 are in the personal workspace and index 2 is in
        // the agency's.
        const std::vector<std::string> projects = {
            addProject(writer, personal, "Website relaunch", acme, false, userId, txid),
            addProject(writer, personal, "Internal tools", std::nullopt, false, userId, txid),
            addProject(writer, agency, "Brand campaign", globex, false, userId, txid),
        };
        // Left out of `projects`, so the archived project gets no time entries.
        addProject(writer, personal, "Old intranet", acme, true, userId, txid);
        const char* tasks[] = {"Planning", "Design review", "Implementation", "Client call",
                               "Bug fixing"};
        // Integer division drops the time of day and leaves midnight UTC: 1700000000000 / 86400000
        // is 19675, which times 86400000 gives 1699920000000.
        const int64_t today = now / 86400000 * 86400000;
        // Seven days ending yesterday with three entries each, 21 in all. Nothing is placed on the
        // current day, so no entry can lie in the future.
        for (int day = 7; day >= 1; --day) {
            const int64_t date = today - day * 86400000LL;
            for (int slot = 0; slot < 3; ++slot) {
                // Slots start at 9:00, 12:00 and 15:00 UTC and last 60, 90 and 120 minutes, so
                // they never overlap: 9:00 to 10:00, 12:00 to 13:30 and 15:00 to 17:00.
                const int64_t start = date + (9 + slot * 3) * 3600000LL;
                // Three slots in a row give three different remainders, so each day touches every
                // project once. On day 7, slot 0 gives 7 % 3 = 1, "Internal tools", with task 21 %
                // 5 = 1, "Design review".
                const auto& project = projects[static_cast<size_t>((day + slot) % 3)];
                // An entry has to carry the workspace of its project, and only the third project
                // is outside the personal one.
                const std::string workspace = project == projects[2] ? agency : personal;
                addEntry(writer, workspace, userId, project, tasks[(day * 3 + slot) % 5], start,
                         start + (60 + 30 * slot) * 60000LL, txid);
            }
        }
        for (int64_t n = 0; n < history; ++n) {
            // Counts back from midnight eight days ago, before the earliest entry of the loop
            // above. Each entry lasts one hour of its two-hour step, so neighbours leave an hour
            // free, and n = 12 lands exactly one day earlier than n = 0.
            const int64_t start = today - 8 * 86400000LL - n * 7200000LL;
            // n % 2 picks only the two personal projects, which is why the workspace can be fixed
            // here.
            addEntry(writer, personal, userId, projects[static_cast<size_t>(n % 2)], tasks[n % 5],
                     start, start + 3600000LL, txid);
        }
        return true;
    });

    // Never through a link someone left in its place, never readable by others for a moment.
    QFile::remove(passwordFile);
    // The account is already stored at this point, so a failure is reported without changing the
    // exit status, and the password is still printed below.
    if (!base::createOwnerOnlyFile(passwordFile, QByteArray::fromStdString(password + "\n"))) {
        err() << "cannot write " << passwordFile << '\n';
    }
    out() << "demo account " << kDemoEmail << " created; password (shown once, also in "
          << passwordFile << "): " << QString::fromStdString(password) << '\n';
    return 0;
}

}  // namespace

QString demoPasswordFile(const QString& dataDir) {
    return dataDir + "/demo-password";
}

int runAdmin(const StoreOptions& store, const QStringList& arguments, base::WallClock wall) {
    const QString& dataDir = store.dataDir;
    // Has to come before the writer is built, because the writer and the commands below both use
    // this clock and it may have been passed in empty.
    wall = base::wallOrSystem(std::move(wall));
    if (arguments.isEmpty()) {
        err() << "usage: orvanta-devserver admin --data DIR COMMAND [options]\n";
        // Leaves before the store is opened, so a bare call does not touch the data folder.
        return 2;
    }
    const QString command = arguments.front();
    const auto given = options(arguments, 1);
    // Declared before the writer, which refers to it, so that it is destroyed after the writer.
    const std::unique_ptr<ServerDatabase> db = openServerDatabase(store);
    ServerWriter writer(*db, wall);
    try {
        if (command == QLatin1String("add-user")) {
            // createAccount takes no transaction id, so it is called outside any write here. The
            // braces evaluate left to right: if both options are missing, the message names
            // --email.
            auto created = createAccount(
                writer, NewAccount{required(given, "email"), required(given, "password"),
                                   given.count("name") ? given.at("name").toStdString() : ""});
            if (auto* refusal = std::get_if<Refusal>(&created)) {
                err() << QString::fromStdString(refusal->reason) << '\n';
                return 1;
            }
            out() << QString::fromStdString(std::get<std::string>(created)) << '\n';
            return 0;
        }
        if (command == QLatin1String("add-workspace")) {
            const std::string owner = uuidOption(given, "owner");
            // The write's callback can only return a bool, so the new id is carried out through
            // this variable and printed once the write is over.
            std::string id;
            db->write([&](int64_t txid) {
                id = createWorkspace(writer, owner, required(given, "name"), txid);
                return true;
            });
            out() << QString::fromStdString(id) << '\n';
            return 0;
        }
        if (command == QLatin1String("add-member")) {
            const std::string workspace = uuidOption(given, "workspace");
            const std::string user = uuidOption(given, "user");
            // The text is handed to addMembership as typed; only the default is chosen here.
            const std::string role =
                given.count("role") ? given.at("role").toStdString() : "member";
            db->write([&](int64_t txid) {
                addMembership(writer, workspace, user, role, txid);
                return true;
            });
            return 0;
        }
        // The two commands differ only in the row they add, so they share the option checks, the
        // owner lookup and the printing of the id.
        if (command == QLatin1String("add-client") || command == QLatin1String("add-project")) {
            const std::string workspace = uuidOption(given, "workspace");
            const std::string name = required(given, "name");
            const std::string owner = ownerOf(*db, workspace);
            std::string id;
            db->write([&](int64_t txid) {
                if (command == QLatin1String("add-client")) {
                    id = addClient(writer, workspace, name, owner, txid);
                } else {
                    std::optional<std::string> client;
                    if (given.count("client")) client = uuidOption(given, "client");
                    // Only the presence of --archived counts, not its value, so "--archived false"
                    // archives the project as well.
                    id = addProject(writer, workspace, name, client, given.count("archived") > 0,
                                    owner, txid);
                }
                return true;
            });
            out() << QString::fromStdString(id) << '\n';
            return 0;
        }
        if (command == QLatin1String("bump-epoch")) {
            // A profile without an epoch counts as 0, so its first bump stores 1; a stored 4
            // becomes 5. Both the single and the --all form use this.
            const auto next = [](const Row& profile) {
                return Json(profile[key::sync_epoch].asInt(0) + 1);
            };
            // With --all present, --user is not read at all; without it, --user is required.
            if (!given.count("all")) {
                updateColumn(writer, Table::profiles, uuidOption(given, "user"), key::sync_epoch,
                             next);
                return 0;
            }
            // After a restore or a failover that took transaction ids back: every client's
            // cursor may lie past what is stored, so every client downloads afresh.
            int64_t bumped = 0;
            db->write([&](int64_t txid) {
                // The profiles are collected first and changed afterwards, so the table is not
                // written to while forEachRow is still walking it. All of them are changed under
                // one transaction id.
                std::vector<Row> profiles;
                db->forEachRow(Table::profiles, [&](const Row& profile) {
                    profiles.push_back(profile);
                    return true;
                });
                for (const Row& profile : profiles) {
                    putColumn(writer, Table::profiles, profile, key::sync_epoch, next(profile),
                              txid);
                }
                bumped = static_cast<int64_t>(profiles.size());
                return true;
            });
            out() << "new epoch for " << bumped << " users\n";
            return 0;
        }
        if (command == QLatin1String("purge")) {
            const int64_t days = std::stoll(required(given, "older-than-days"));
            std::optional<int64_t> removed;
            db->write([&](int64_t) {
                // The cutoff is the current time less the given days in milliseconds: 30 days are
                // 2592000000. The callback ignores its transaction id because no row is put here.
                removed = db->purgeTombstones(wall() - days * 86400000LL);
                if (removed) {
                    const int64_t previous = std::stoll(db->meta("purge_horizon").value_or("0"));
                    // The stored horizon never moves back: with 500 stored and 420 answered it
                    // stays 500. Without a stored value the comparison starts from 0.
                    db->setMeta("purge_horizon", std::to_string(std::max(previous, *removed)));
                }
                return true;
            });
            // Read back from the store, so the standing horizon is shown even when this run did
            // not move it.
            out() << "purge horizon: "
                  << QString::fromStdString(db->meta("purge_horizon").value_or("none")) << '\n';
            return 0;
        }
        if (command == QLatin1String("seed-demo")) {
            // A bare --history holds the text "true", which std::stoll rejects with an exception.
            // A negative number is raised to 0 below and adds no extra entries.
            const int64_t history =
                given.count("history") ? std::stoll(required(given, "history")) : 0;
            return seedDemo(writer, dataDir, wall(), std::max<int64_t>(0, history));
        }
        err() << "unknown admin command " << command << '\n';
        return 2;
    } catch (const std::exception& e) {
        // Missing options, malformed ids, unknown rows and unreadable numbers all arrive here as
        // exceptions.
        err() << "orvanta-devserver admin " << command << ": " << e.what() << '\n';
        return 1;
    }
}

}  // namespace orvanta::devserver

// Devices of two users sharing a workspace write, sync and suffer faults against the backend in
// a seeded random order; once quiet, every device must hold exactly what a fresh download gives
// its user. The writes are the engine's own and those the tracker service adds: the stop of the
// user's running entry and each way of resolving time away. Clocks and ids are injected, so a
// seed replays the same run:
//   ORVANTA_CONVERGENCE_SEED=<seed> ORVANTA_CONVERGENCE_OPS=<count> server_tests
//       --gtest_filter='Convergence*'

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "contracts/datetime.h"
#include "contracts/entry_rules.h"
#include "contracts/hlc.h"
#include "server_fixture.h"
#include "tracker/entry_writes.h"
#include "tracker/idle.h"
#include "tracker/snapshot_reader.h"

namespace orvanta::devserver::testing {
namespace {

namespace key = contracts::key;
using sync::WriteResult;

constexpr int kTransferTimeoutMs = 400;

uint64_t environmentNumber(const char* name, uint64_t fallback) {
    const QByteArray value = qgetenv(name);
    bool ok = false;
    const qulonglong n = value.toULongLong(&ok);
    return ok ? n : fallback;
}

class ConvergenceTest : public ServerTest {
protected:
    ConvergenceTest() { accessTtlSeconds = 365 * 86400; }

    struct Device {
        std::string email;
        std::string userId;
        std::unique_ptr<Client> client;
        std::vector<std::string> written;  // mutation ids the device stored
        std::set<std::string> rejected;    // those the backend refused
        std::function<void()> stopListening;

        sync::SyncEngine& engine() const { return *client->engine; }
    };

    // One stored edit of a description, for the last-writer check.
    struct DescriptionEdit {
        std::string mutationId;
        std::string entryId;
        std::string hlc;
        std::string description;
    };

    void SetUp() override {
        ServerTest::SetUp();
        ann = addUser("ann@orvanta.test");
        bob = addUser("bob@orvanta.test");
        shared = personalWorkspace(ann);
        admin->write([&](int64_t txid) {
            addMembership(*writer, shared, bob, "member", txid);
            return true;
        });
    }

    void TearDown() override {
        for (Device& d : devices) d.stopListening();
    }

    // Ids drawn from the run's own random stream: the same seed gives the same ids.
    std::string newId(int64_t ms) {
        return contracts::newUuidV7(ms, [this](std::span<std::byte> out) {
            for (std::byte& b : out) b = static_cast<std::byte>(ids() & 0xff);
            return true;
        });
    }

    Device& addDevice(const std::string& email, const std::string& userId, int64_t clockLeadMs) {
        const int number = ++deviceCount;
        Device& d = devices.emplace_back();
        d.email = email;
        d.userId = userId;
        d.client = client(email, userId, number,
                          {dir.path() + "/device-" + QString::number(number), clockLeadMs,
                           [this](int64_t ms) { return newId(ms); }, kTransferTimeoutMs});
        d.stopListening = d.engine().onNotice([&d](const sync::Notice& n) {
            if (n.kind == sync::Notice::Kind::rejected) {
                d.rejected.emplace(n.mutation[key::mutation_id].asString());
            }
        });
        return d;
    }

    // Keeps what a write stored; answers the id its record names, if it stored anything.
    std::optional<std::string> keep(Device& d, const WriteResult& written) {
        const auto* record = std::get_if<Json>(&written);
        if (!record) return std::nullopt;
        return keepRecord(d, *record);
    }

    std::string keepRecord(Device& d, const Json& record) {
        d.written.emplace_back(record[key::mutation_id].asString());
        return std::string(record[key::id].asString());
    }

    std::string workspaceOf(const Device& d) {
        return d.userId == bob && pick(4) == 0 ? personalWorkspace(bob) : shared;
    }

    std::vector<Row> entries(const Device& d, bool running) {
        std::vector<Row> out;
        for (const Row& r : d.engine().rows(Table::time_entries)) {
            if (!running || r[key::end_at].isNull()) out.push_back(r);
        }
        return out;
    }

    std::string text(const char* what) { return std::string(what) + std::to_string(pick(1000)); }

    unsigned pick(unsigned n) { return static_cast<unsigned>(random() % n); }

    // Time away while one of the user's entries runs, resolved as the service resolves it: the
    // period may begin before the entry (the user left right after starting it) or anywhere in
    // it, and ends by the device's now.
    void resolveIdle(Device& d) {
        std::vector<Row> own;
        for (const Row& r : entries(d, true)) {
            if (r[key::user_id].asString() == d.userId) own.push_back(r);
        }
        if (own.empty()) return;
        const tracker::EntryView entry =
            tracker::entryView(own[pick(static_cast<unsigned>(own.size()))]);
        const int64_t start = *contracts::parseDateTime(entry.startAt);
        const int64_t now = std::max(d.engine().timerNow(), start);
        const int64_t idleStart =
            pick(4) == 0 ? start - static_cast<int64_t>(pick(tracker::kIdleThresholdMs))
                         : start + static_cast<int64_t>(pick(1001)) * (now - start) / 1000;
        const int64_t back =
            idleStart + static_cast<int64_t>(pick(1001)) * (now - idleStart) / 1000;
        IdleChoiceTally& choice = idleChoices[pick(static_cast<unsigned>(idleChoices.size()))];
        const auto plan = tracker::planIdleResolution(tracker::idleChoiceFromName(choice.name),
                                                      entry, idleStart, back);
        for (const Json& record : tracker::writeIdlePlan(
                 d.engine(), entry, plan, [this](int64_t ms) { return newId(ms); })) {
            keepRecord(d, record);
            ++idleWrites[std::string(record[key::op].asString())];
        }
        ++choice.resolved;
    }

    // A correction as a person makes it in the window: times, project and tags, billable, an
    // entry added by hand, a deleted one brought back. What the workspace's rules refuse is
    // not written, as in the window.
    void correct(Device& d) {
        const int64_t now = d.engine().timerNow();
        std::vector<Row> own;
        for (const Row& r : d.engine().rows(Table::time_entries, {.includeDeleted = true})) {
            if (r[key::user_id].asString() == d.userId) own.push_back(r);
        }
        const Row* e = own.empty() ? nullptr : &own[pick(static_cast<unsigned>(own.size()))];
        const std::string id = e ? sync::rowIdText((*e)[key::id]) : std::string();
        const bool deleted = e && !(*e)[key::deleted_at].isNull();
        const auto shifted = [&](contracts::Key column) {
            const int64_t at = contracts::parseDateTime((*e)[column].asString()).value_or(now);
            return contracts::formatUtc(at + (static_cast<int64_t>(pick(61)) - 30) * 60000);
        };
        const std::function<std::string(int64_t)> ids = [this](int64_t ms) { return newId(ms); };
        try {
            std::optional<Json> written;
            switch (pick(5)) {
                case 0:
                    if (e && !deleted) {
                        written =
                            tracker::editEntry(d.engine(), d.userId,
                                               {.entryId = id, .startAt = shifted(key::start_at)});
                    }
                    break;
                case 1:
                    if (e && !deleted && (*e)[key::end_at].isString()) {
                        written = tracker::editEntry(
                            d.engine(), d.userId, {.entryId = id, .endAt = shifted(key::end_at)});
                    }
                    break;
                case 2:
                    if (e && !deleted) {
                        written = tracker::editEntry(d.engine(), d.userId,
                                                     {.entryId = id,
                                                      .projectId = std::optional<std::string>(),
                                                      .tagIds = std::vector<std::string>(),
                                                      .billable = pick(2) == 0});
                    }
                    break;
                case 3: {
                    const int64_t start = now - static_cast<int64_t>(pick(600) + 60) * 60000;
                    written = tracker::addEntry(
                        d.engine(), d.userId, workspaceOf(d),
                        {.description = text("m"),
                         .startAt = contracts::formatUtc(start),
                         .endAt = contracts::formatUtc(start + (pick(50) + 10) * 60000LL)},
                        ids);
                    break;
                }
                default:
                    if (deleted) written = tracker::restoreEntry(d.engine(), d.userId, id, ids);
                    break;
            }
            if (written) {
                keepRecord(d, *written);
                ++corrections;
            }
        } catch (const tracker::EntryRefused&) {
            ++refusedCorrections;
        }
    }

    void write(Device& d) {
        const int64_t now = wall;
        switch (pick(12)) {
            case 0:
            case 1:
                keep(d,
                     d.engine().startTimer(
                         {.workspaceId = workspaceOf(d), .tz = "UTC", .description = text("s")}));
                return;
            case 2: {
                const auto running = entries(d, true);
                if (running.empty()) return;
                const Row& e = running[pick(static_cast<unsigned>(running.size()))];
                keep(d, d.engine().stopTimer(
                            {.workspaceId = std::string(e[key::workspace_id].asString()),
                             .id = std::string(e[key::id].asString())}));
                return;
            }
            case 3:
                // The service's stop: the user's running entry, whichever device started it.
                if (const auto stopped = tracker::stopRunningEntry(d.engine(), d.userId)) {
                    keepRecord(d, *stopped);
                    ++runningEntryStops;
                }
                return;
            case 4: {
                const auto all = entries(d, false);
                if (all.empty()) return;
                const Row& e = all[pick(static_cast<unsigned>(all.size()))];
                const int64_t start = *contracts::parseDateTime(e[key::start_at].asString());
                const int64_t end = e[key::end_at].isNull()
                                        ? now
                                        : *contracts::parseDateTime(e[key::end_at].asString());
                if (end - start < 2000) return;
                const int64_t at =
                    start + 1000 + static_cast<int64_t>(pick(1000)) * (end - start - 1000) / 1000;
                keep(d, d.engine().splitEntry(
                            {.workspaceId = std::string(e[key::workspace_id].asString()),
                             .id = std::string(e[key::id].asString()),
                             .at = contracts::formatUtc(at)}));
                return;
            }
            case 5: {
                const auto all = entries(d, false);
                if (all.empty()) return;
                const Row& e = all[pick(static_cast<unsigned>(all.size()))];
                const std::string description = text("e");
                const WriteResult written = d.engine().upsert(
                    Table::time_entries, e[key::id].asString(),
                    contracts::JsonObjectBuilder().set(key::description, description).build(),
                    e[key::workspace_id].asString());
                if (keep(d, written)) {
                    const Json& record = std::get<Json>(written);
                    edits.push_back({std::string(record[key::mutation_id].asString()),
                                     std::string(record[key::id].asString()),
                                     std::string(record[key::hlc].asString()), description});
                }
                return;
            }
            case 6:
                resolveIdle(d);
                return;
            case 7:
            case 8:
            case 9:
            case 10:
                correct(d);
                return;
            default: {
                const auto all = entries(d, false);
                if (all.empty()) return;
                const Row& e = all[pick(static_cast<unsigned>(all.size()))];
                keep(d, d.engine().remove(Table::time_entries, e[key::id].asString(),
                                          e[key::workspace_id].asString()));
                return;
            }
        }
    }

    // The next call to push or pull fails, throttles, outlasts the client's wait or loses its
    // answer after the backend committed.
    void injectFault() {
        const bool push = pick(2) == 0;
        QJsonObject fault{{"path", push ? "/rest/v1/rpc/sync_push" : "/rest/v1/rpc/sync_pull"}};
        switch (pick(4)) {
            case 0:
                fault["status"] = 500;
                break;
            case 1:
                fault["status"] = 429;
                break;
            case 2:
                fault["delay_ms"] = kTransferTimeoutMs * 2;
                break;
            default:
                fault["after_commit"] = true;
                break;
        }
        ASSERT_EQ(call("POST", "/__dev/faults", QJsonDocument(fault).toJson()).status, 204);
        ++faults;
    }

    // One random step: a write, a sync, a sync with writes made while it is in flight, or a
    // fault for the next call. The clocks move on a little each step.
    void step() {
        wall += 1000 + static_cast<int64_t>(pick(30000));
        Device& d = devices[pick(static_cast<unsigned>(devices.size()))];
        const unsigned what = pick(10);
        if (what < 5) {
            write(d);
        } else if (what < 7) {
            d.client->sync();
        } else if (what < 9) {
            auto running = d.engine().sync();
            for (unsigned n = pick(3) + 1; n > 0; --n) write(d);
            orvanta::testing::runTask(std::move(running));
        } else {
            injectFault();
        }
    }

    // Syncs every device until a whole round moves nothing and every outbox is empty.
    bool quiesce() {
        for (int round = 0; round < 30; ++round) {
            bool quiet = true;
            for (Device& d : devices) {
                const sync::CycleResult r = d.client->sync();
                if (!r.complete || r.pushed > 0 || r.pulled > 0 || d.engine().status().outbox > 0) {
                    quiet = false;
                }
            }
            if (quiet) return true;
            wall += 5000;
        }
        return false;
    }

    // Every row of every replicated table, by table and id, as text (stamps and tombstones
    // included).
    static std::map<std::string, std::string> replica(const sync::SyncEngine& engine) {
        std::map<std::string, std::string> rows;
        for (size_t t = 0; t < contracts::kReplicatedTableCount; ++t) {
            const auto table = static_cast<Table>(t);
            for (const Row& r : engine.rows(table, {.includeDeleted = true})) {
                rows.emplace(sync::rowKey(table, sync::rowIdText(r[key::id])),
                             contracts::toJsonText(r.view()));
            }
        }
        return rows;
    }

    std::map<std::string, std::string> freshDownload(const std::string& email,
                                                     const std::string& userId) {
        Device& fresh = addDevice(email, userId, 0);
        EXPECT_TRUE(fresh.client->sync().complete);
        auto rows = replica(fresh.engine());
        fresh.stopListening();
        fresh.stopListening = [] {};
        devices.pop_back();
        return rows;
    }

    // What must hold once the devices are quiet.
    void checkConverged() {
        ASSERT_TRUE(quiesce()) << "the devices never came to rest";
        std::map<std::string, std::map<std::string, std::string>> fresh;
        for (const auto& [email, userId] : {std::pair{std::string("ann@orvanta.test"), ann},
                                            std::pair{std::string("bob@orvanta.test"), bob}}) {
            fresh[userId] = freshDownload(email, userId);
        }
        for (size_t i = 0; i < devices.size(); ++i) {
            const auto held = replica(devices[i].engine());
            const auto& expected = fresh[devices[i].userId];
            EXPECT_EQ(held.size(), expected.size()) << "device " << i;
            for (const auto& [rowKey, row] : expected) {
                auto it = held.find(rowKey);
                EXPECT_TRUE(it != held.end() && it->second == row)
                    << "device " << i << " holds " << (it == held.end() ? "nothing" : it->second)
                    << "\nwhere a fresh download holds " << row;
            }
        }

        // Both users see the shared workspace's rows (other than their own entries) alike.
        for (const auto& [rowKey, row] : fresh[ann]) {
            const auto split = sync::splitRowKey(rowKey);
            if (split->first == Table::time_entries || !fresh[bob].contains(rowKey)) continue;
            EXPECT_EQ(fresh[bob][rowKey], row);
        }

        // Every entry has a start; a user runs at most one entry per workspace.
        std::map<std::string, int> running;
        admin->forEachRow(Table::time_entries, [&](const Row& r) {
            EXPECT_TRUE(r[key::start_at].isString()) << contracts::toJsonText(r.view());
            if (r[key::end_at].isNull() && r[key::deleted_at].isNull()) {
                const std::string who = std::string(r[key::user_id].asString()) + " in " +
                                        std::string(r[key::workspace_id].asString());
                EXPECT_LE(++running[who], 1) << who;
            }
            return true;
        });

        // Whatever the backend did not refuse, it applied.
        for (const Device& d : devices) {
            for (const std::string& id : d.written) {
                if (d.rejected.contains(id)) continue;
                EXPECT_TRUE(admin->appliedMutation(id)) << "mutation " << id << " was lost";
            }
        }

        // The last edit of a description wins: its stamp is the column's, or a later one's.
        std::map<std::string, const DescriptionEdit*> last;
        std::set<std::string> refused;
        for (const Device& d : devices) refused.insert(d.rejected.begin(), d.rejected.end());
        for (const DescriptionEdit& e : edits) {
            if (refused.contains(e.mutationId)) continue;
            auto& newest = last[e.entryId];
            if (!newest || e.hlc > newest->hlc) newest = &e;
        }
        for (const auto& [entryId, edit] : last) {
            const Row r = admin->row(Table::time_entries, entryId);
            if (!r || !r[key::deleted_at].isNull()) continue;
            const auto stamp = contracts::fieldHlc(r[key::_hlc], key::description);
            ASSERT_TRUE(stamp) << entryId;
            EXPECT_GE(*stamp, edit->hlc) << entryId;
            if (*stamp == edit->hlc) {
                EXPECT_EQ(r[key::description].asString(), edit->description) << entryId;
            }
        }
    }

    std::string ann, bob, shared;
    std::deque<Device> devices;
    std::vector<DescriptionEdit> edits;
    int deviceCount = 0;
    int faults = 0;
    int runningEntryStops = 0;
    int corrections = 0;
    int refusedCorrections = 0;
    // Idle resolutions by the choice's command name, and their writes by mutation op.
    struct IdleChoiceTally {
        const char* name;
        int resolved = 0;
    };
    std::array<IdleChoiceTally, 4> idleChoices{
        {{"keep"}, {"discard"}, {"discard_continue"}, {"break"}}};
    std::map<std::string, int> idleWrites;
    std::mt19937_64 random;
    std::mt19937_64 ids;
};

TEST_F(ConvergenceTest, RandomWritesSyncsAndFaultsEndInAgreement) {
    const uint64_t seed = environmentNumber("ORVANTA_CONVERGENCE_SEED", 20261213);
    const uint64_t operations = environmentNumber("ORVANTA_CONVERGENCE_OPS", 200);
    SCOPED_TRACE("replay with ORVANTA_CONVERGENCE_SEED=" + std::to_string(seed));
    random.seed(seed);
    ids.seed(seed ^ 0x5eed);
    // Three devices of one user, one of the other; their clocks disagree by a few seconds.
    addDevice("ann@orvanta.test", ann, 0);
    addDevice("ann@orvanta.test", ann, 3000);
    addDevice("ann@orvanta.test", ann, -2000);
    addDevice("bob@orvanta.test", bob, 1000);
    for (uint64_t n = 0; n < operations; ++n) step();
    checkConverged();
    // Corrections on several devices never leave an entry that ends before it starts.
    admin->forEachRow(Table::time_entries, [](const Row& r) {
        EXPECT_FALSE(r[key::deleted_at].isNull() && contracts::entryNeedsFixing(r.view()))
            << contracts::toJsonText(r.view());
        return true;
    });
    RecordProperty("faults", faults);
    std::printf("convergence: seed %llu, %llu operations, %d faults, %zu mutations\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(operations),
                faults, [&] {
                    size_t n = 0;
                    for (const Device& d : devices) n += d.written.size();
                    return n;
                }());
    std::string idle;
    for (const IdleChoiceTally& c : idleChoices) {
        idle += (idle.empty() ? "" : ", ") + std::string(c.name) + " " + std::to_string(c.resolved);
    }
    std::string writes;
    for (const auto& [op, count] : idleWrites) {
        writes += (writes.empty() ? "" : ", ") + op + " " + std::to_string(count);
    }
    std::printf(
        "convergence: %d stops of the running entry; idle resolutions: %s; their writes: %s\n",
        runningEntryStops, idle.c_str(), writes.empty() ? "none" : writes.c_str());
    std::printf("convergence: %d corrections written, %d refused by the workspace's rules\n",
                corrections, refusedCorrections);
}

// A stop that shortens an entry another device's start had stopped automatically must reach
// the devices that already hold the automatic stop.
TEST_F(ConvergenceTest, AShorteningStopReachesDevicesHoldingTheAutomaticStop) {
    Device& a1 = addDevice("ann@orvanta.test", ann, 0);
    Device& a2 = addDevice("ann@orvanta.test", ann, 0);
    Device& a3 = addDevice("ann@orvanta.test", ann, 0);
    const std::string e = *keep(a1, a1.engine().startTimer({.workspaceId = shared, .tz = "UTC"}));
    for (Device* d : {&a1, &a2, &a3}) ASSERT_TRUE(d->client->sync().complete);

    wall += 600000;
    keep(a2, a2.engine().stopTimer({.workspaceId = shared, .id = e}));  // offline for now
    wall += 600000;
    keep(a3, a3.engine().startTimer({.workspaceId = shared, .tz = "UTC"}));
    ASSERT_TRUE(a3.client->sync().complete);  // the backend stops E automatically
    ASSERT_TRUE(a1.client->sync().complete);
    EXPECT_EQ(a1.engine().row(Table::time_entries, e)[key::end_src].asString(), "auto");
    ASSERT_TRUE(a2.client->sync().complete);  // the earlier stop wins on the backend

    checkConverged();
    EXPECT_EQ(a1.engine().row(Table::time_entries, e)[key::end_src].asString(), "stop");
}

// An edit of a split's second part, when the backend ignored the split because the entry was
// deleted meanwhile, must not create a running entry without a start.
TEST_F(ConvergenceTest, AnEditOfAnIgnoredSplitCreatesNoEntry) {
    Device& a1 = addDevice("ann@orvanta.test", ann, 0);
    Device& a2 = addDevice("ann@orvanta.test", ann, 0);
    const std::string e = *keep(a1, a1.engine().startTimer({.workspaceId = shared, .tz = "UTC"}));
    for (Device* d : {&a1, &a2}) ASSERT_TRUE(d->client->sync().complete);

    wall += 600000;
    keep(a1, a1.engine().remove(Table::time_entries, e, shared));
    keep(a1, a1.engine().startTimer({.workspaceId = shared, .tz = "UTC"}));
    ASSERT_TRUE(a1.client->sync().complete);

    const WriteResult split = a2.engine().splitEntry(
        {.workspaceId = shared, .id = e, .at = contracts::formatUtc(wall - 300000)});
    keep(a2, split);
    const std::string second(std::get<Json>(split)[key::new_id].asString());
    const WriteResult edit = a2.engine().upsert(
        Table::time_entries, second,
        contracts::JsonObjectBuilder().set(key::description, "second part").build(), shared);
    const std::string editId(std::get<Json>(edit)[key::mutation_id].asString());
    keep(a2, edit);
    ASSERT_TRUE(a2.client->sync().complete);
    EXPECT_TRUE(a2.rejected.contains(editId));
    EXPECT_FALSE(a2.engine().row(Table::time_entries, second));
    EXPECT_FALSE(admin->row(Table::time_entries, second));

    checkConverged();
}

}  // namespace
}  // namespace orvanta::devserver::testing

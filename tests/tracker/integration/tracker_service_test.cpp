#include <gtest/gtest.h>

#include <QFile>
#include <QUrl>
#include <QUrlQuery>

#include <map>

#include "backend/auth_session.h"
#include "backend/secret_store.h"
#include "contracts/datetime.h"
#include "contracts/hlc.h"
#include "contracts/value_types.h"
#include "server/server_fixture.h"
#include "support/manual_timers.h"
#include "tracker/snapshot.h"
#include "tracker/tracker_service.h"

namespace orvanta::devserver::testing {
namespace {

namespace key = contracts::key;
using orvanta::testing::runTask;
using tracker::AuthState;
using tracker::StorageArea;
using tracker::TrackerService;
namespace command = tracker::command;

// A host that keeps both storage areas in memory and remembers what it was asked.
class TestHost : public tracker::TrackerHost {
public:
    std::optional<tracker::TrackerConfig> configuration;
    QString folder;
    std::map<std::pair<StorageArea, std::string>, Json> stored;
    std::vector<bool> syncTimer;
    std::vector<QString> opened;
    int snapshots = 0;
    int prompts = 0;

    std::optional<tracker::TrackerConfig> config() const override { return configuration; }
    QCoro::Task<std::optional<Json>> read(StorageArea area, std::string_view key) override {
        auto it = stored.find({area, std::string(key)});
        co_return it == stored.end() ? std::nullopt : std::optional(it->second);
    }
    QCoro::Task<> write(StorageArea area, std::string_view key, Json value) override {
        stored[{area, std::string(key)}] = std::move(value);
        co_return;
    }
    QCoro::Task<> remove(StorageArea area, std::string_view key) override {
        stored.erase({area, std::string(key)});
        co_return;
    }
    std::string kind() const override { return "desktop"; }
    std::string appVersion() const override { return "0.1.0"; }
    QString dataDir() const override { return folder; }
    QCoro::Task<> setSyncTimer(bool on) override {
        syncTimer.push_back(on);
        co_return;
    }
    QCoro::Task<> onSnapshot(const tracker::Snapshot&) override {
        ++snapshots;
        co_return;
    }
    QCoro::Task<> openUrl(QString url) override {
        opened.push_back(url);
        co_return;
    }
    QCoro::Task<> showIdlePrompt() override {
        ++prompts;
        co_return;
    }
};

class TrackerServiceTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        qputenv("ORVANTA_SECRET_STORE", "file");
        host->folder = dir.path() + "/app";
        host->configuration = tracker::TrackerConfig{url("/"), kKey, url("/web/")};
        userId = addUser("ann@orvanta.test");
    }

    // A signed-in session as the backend client keeps it; the device link would store the same.
    void storeSession() {
        const Json session = signIn("ann@orvanta.test");
        ASSERT_TRUE(runTask(backend::fileSecretStore(host->folder)
                                ->write("ov.auth", contracts::toJsonText(session))));
    }

    std::shared_ptr<TrackerService> service() {
        if (!tracker)
            tracker = TrackerService::create(
                host, [this] { return wall; }, timers);
        return tracker;
    }

    // Fires timers until a publication reached the host.
    void publish() {
        const int before = host->snapshots;
        while (host->snapshots == before && timers->fireNext()) {
        }
    }

    tracker::Snapshot snapshot() { return runTask(service()->snapshot()); }

    // Changes a row on the backend as an admin would, with a stamp newer than the devices'
    // copies, so that they take the change.
    void changeOnTheBackend(Table table, const std::string& id,
                            const std::function<void(contracts::JsonObjectBuilder&)>& change) {
        admin->write([&](int64_t txid) {
            contracts::JsonObjectBuilder row(admin->row(table, id).view());
            change(row);
            row.set(key::_hlc, contracts::JsonObjectBuilder()
                                   .set(key::star, contracts::formatHlc(wall + 1000, 0, "0000000f"))
                                   .build());
            writer->put(table, row.build(), userId, txid);
            return true;
        });
    }

    std::vector<Row> serverEntries() {
        std::vector<Row> rows;
        admin->forEachRow(Table::time_entries, [&](const Row& r) {
            rows.push_back(r);
            return true;
        });
        return rows;
    }

    // Plays the browser: the link page's confirmation for the nonce, answering the link's code.
    std::string confirmInBrowser(const QString& pageAddress) {
        const QString nonce =
            QUrlQuery(QUrl(pageAddress).fragment()).queryItemValue(QStringLiteral("nonce"));
        const auto confirmed = call(
            "POST", "/link",
            "email=ann%40orvanta.test&password=password-1&client=desktop&nonce=" + nonce.toUtf8(),
            std::nullopt, false, "application/x-www-form-urlencoded");
        return QUrlQuery(QUrl(QString::fromUtf8(confirmed.location)).query())
            .queryItemValue(QStringLiteral("code"))
            .toStdString();
    }

    std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
    std::shared_ptr<orvanta::testing::ManualTimers> timers =
        std::make_shared<orvanta::testing::ManualTimers>(wall);
    std::shared_ptr<TrackerService> tracker;
    std::string userId;
};

TEST_F(TrackerServiceTest, WithoutConfigurationItStaysSignedOut) {
    host->configuration.reset();
    EXPECT_EQ(snapshot().auth, AuthState::loading);
    runTask(service()->wake());
    const auto s = snapshot();
    EXPECT_FALSE(s.configured);
    EXPECT_EQ(s.auth, AuthState::signed_out);
    EXPECT_THROW(runTask(service()->toggle()), tracker::NotSignedIn);
}

TEST_F(TrackerServiceTest, SignedOutCommandsNeedAUser) {
    runTask(service()->wake());
    EXPECT_EQ(snapshot().auth, AuthState::signed_out);
    EXPECT_TRUE(snapshot().configured);
    EXPECT_THROW(runTask(service()->toggle()), tracker::NotSignedIn);
    EXPECT_THROW(runTask(service()->run(command::Stop{})), tracker::NotSignedIn);
    runTask(service()->run(command::OpenApp{"/signup"}));
    EXPECT_EQ(host->opened, std::vector<QString>{url("/web/signup")});
}

TEST_F(TrackerServiceTest, ASignedInUserTracksTimeThatReachesTheBackend) {
    host->stored[{StorageArea::local, "ov.device"}] = Json::string("NOT-A-DEVICE-ID");
    storeSession();
    runTask(service()->syncNow());
    auto s = snapshot();
    ASSERT_EQ(s.auth, AuthState::signed_in);
    EXPECT_EQ(s.email, "ann@orvanta.test");
    ASSERT_EQ(s.workspaces.size(), 1u);
    EXPECT_EQ(s.workspaceId, s.workspaces[0].id);
    EXPECT_EQ(host->syncTimer, std::vector{true});
    // A malformed device id is replaced, once.
    const std::string device(host->stored[{StorageArea::local, "ov.device"}].asString());
    EXPECT_TRUE(contracts::isUuid(device));

    runTask(service()->run(command::Start{"  write the report  ", std::nullopt}));
    s = snapshot();
    ASSERT_TRUE(s.running);
    EXPECT_EQ(s.running->description, "write the report");
    EXPECT_EQ(s.running->workspaceId, *s.workspaceId);

    runTask(service()->run(command::EditRunning{std::nullopt, std::optional<std::string>()}));
    runTask(service()->run(command::EditRunning{"edited", std::nullopt}));
    wall += 600000;
    runTask(service()->toggle());  // stops
    runTask(service()->syncNow());
    s = snapshot();
    EXPECT_FALSE(s.running);
    ASSERT_EQ(s.recent.size(), 1u);
    EXPECT_EQ(s.recent[0].description, "edited");
    EXPECT_EQ(s.todayStoppedS, 600);
    EXPECT_TRUE(s.pendingIds.empty());

    const auto onServer = serverEntries();
    ASSERT_EQ(onServer.size(), 1u);
    EXPECT_EQ(onServer[0][key::description].asString(), "edited");
    EXPECT_TRUE(onServer[0][key::end_at].isString());

    // Continue copies the entry into a new running one.
    runTask(service()->run(command::Continue{s.recent[0].id}));
    s = snapshot();
    ASSERT_TRUE(s.running);
    EXPECT_NE(s.running->id, s.recent[0].id);
    EXPECT_EQ(s.running->description, "edited");

    // A workspace the user is no member of is not switched to; one of theirs is.
    runTask(service()->run(command::SwitchWorkspace{"01890000-0000-7000-8000-00000000beef"}));
    EXPECT_EQ(snapshot().workspaceId, s.workspaceId);
    std::string second;
    admin->write([&](int64_t txid) {
        second = createWorkspace(*writer, userId, "Second", txid);
        return true;
    });
    runTask(service()->syncNow());
    EXPECT_EQ(snapshot().workspaces.size(), 2u);
    runTask(service()->run(command::SwitchWorkspace{second}));
    EXPECT_EQ(snapshot().workspaceId, second);
    EXPECT_TRUE(snapshot().recent.empty());  // the recent list is the new workspace's
    runTask(service()->syncNow());
    EXPECT_EQ(admin->row(Table::profiles, userId)[key::default_workspace_id].asString(), second);
}

TEST_F(TrackerServiceTest, SigningOutEndsTheSessionAndDeletesTheUsersStore) {
    storeSession();
    runTask(service()->syncNow());
    runTask(service()->toggle());
    host->stored[{StorageArea::session, "ov.idle"}] = contracts::parseJson("{}");
    runTask(service()->run(command::SignOut{}));
    const auto s = snapshot();
    EXPECT_EQ(s.auth, AuthState::signed_out);
    EXPECT_FALSE(host->stored.contains({StorageArea::session, "ov.idle"}));
    EXPECT_EQ(host->syncTimer.back(), false);
    EXPECT_FALSE(
        QFile::exists(dir.path() + "/clients/ov-" + QString::fromStdString(userId) + ".sqlite3"));
    EXPECT_THROW(runTask(service()->toggle()), tracker::NotSignedIn);
}

TEST_F(TrackerServiceTest, ABurstOfChangesIsPublishedOnceWhenItsWindowEnds) {
    storeSession();
    runTask(service()->syncNow());
    publish();
    std::vector<std::shared_ptr<const tracker::Snapshot>> published;
    auto stop = service()->subscribe([&](const tracker::TrackerEvent& event) {
        if (event.type == tracker::TrackerEvent::Type::snapshot)
            published.push_back(event.snapshot);
    });
    auto windows = [&] { return std::count(timers->history.begin(), timers->history.end(), 30); };
    const auto before = windows();
    runTask(service()->run(command::Start{"first", std::nullopt}));
    runTask(service()->run(command::EditRunning{"second", std::nullopt}));
    EXPECT_EQ(windows() - before, 1);
    EXPECT_TRUE(published.empty());
    publish();
    ASSERT_EQ(published.size(), 1u);
    ASSERT_TRUE(published[0]->running);
    EXPECT_EQ(published[0]->running->description, "second");  // built when the window ended
    stop();
}

TEST_F(TrackerServiceTest, OfflineCommandsReachTheBackendOnceItIsBackAndAnotherDevice) {
    storeSession();
    runTask(service()->syncNow());
    server.reset();
    runTask(service()->run(command::Start{"offline work", std::nullopt}));
    wall += 300000;
    runTask(service()->toggle());
    runTask(service()->syncNow());
    EXPECT_TRUE(snapshot().sync.offline);
    EXPECT_EQ(snapshot().recent.size(), 1u);

    restartServer();
    runTask(service()->syncNow());
    runTask(service()->syncNow());
    EXPECT_FALSE(snapshot().sync.offline);
    const auto onServer = serverEntries();
    ASSERT_EQ(onServer.size(), 1u);
    EXPECT_EQ(onServer[0][key::description].asString(), "offline work");
    EXPECT_TRUE(onServer[0][key::end_at].isString());

    // A second device of the same user, with its own data folder, sees the entry.
    qputenv("ORVANTA_DATA_DIR", (dir.path() + "/second").toUtf8());
    auto secondHost = std::make_shared<TestHost>();
    secondHost->configuration = host->configuration;
    secondHost->folder = dir.path() + "/second-app";
    host = secondHost;
    storeSession();
    const auto second = TrackerService::create(
        secondHost, [this] { return wall; }, timers);
    runTask(second->syncNow());
    const auto seen = runTask(second->snapshot());
    ASSERT_EQ(seen.recent.size(), 1u);
    EXPECT_EQ(seen.recent[0].description, "offline work");
}

TEST_F(TrackerServiceTest, CommandsWithNothingToActOnChangeNothing) {
    storeSession();
    runTask(service()->syncNow());
    runTask(service()->run(command::Stop{}));
    runTask(service()->run(command::EditRunning{}));
    runTask(service()->run(command::EditRunning{"no timer runs", std::nullopt}));
    runTask(service()->run(command::Continue{"01890000-0000-7000-8000-00000000beef"}));
    runTask(service()->run(command::ResolveIdle{"break"}));
    runTask(service()->syncNow());
    EXPECT_TRUE(serverEntries().empty());
    EXPECT_EQ(snapshot().sync.pending, 0);

    // Without an active membership there is no workspace to start in.
    changeOnTheBackend(
        Table::memberships, membershipId(*snapshot().workspaceId, userId),
        [](contracts::JsonObjectBuilder& row) { row.set(key::status, "deactivated"); });
    runTask(service()->syncNow());
    EXPECT_FALSE(snapshot().workspaceId);
    EXPECT_THROW(runTask(service()->toggle()), tracker::NoWorkspace);
}

TEST_F(TrackerServiceTest, EntriesAreAddedCorrectedDeletedAndBroughtBack) {
    storeSession();
    runTask(service()->syncNow());
    const auto at = [&](int64_t minutesAgo) {
        return contracts::formatUtc(wall - minutesAgo * 60000);
    };
    runTask(service()->run(
        command::AddEntry{.description = " meeting ", .startAt = at(180), .endAt = at(120)}));
    runTask(service()->syncNow());
    auto onServer = serverEntries();
    ASSERT_EQ(onServer.size(), 1u);
    const std::string id = sync::rowIdText(onServer[0][key::id]);
    EXPECT_EQ(onServer[0][key::description].asString(), "meeting");
    EXPECT_EQ(onServer[0][key::end_src].asString(), "edit");

    // Only what changed is written; an edited end says so.
    runTask(service()->run(command::EditEntry{
        .entryId = id, .description = "meeting", .startAt = at(180), .endAt = at(105)}));
    runTask(service()->syncNow());
    Row edited = admin->row(Table::time_entries, id);
    EXPECT_EQ(contracts::parseDateTime(edited[key::end_at].asString()), wall - 105 * 60000);
    EXPECT_TRUE(edited[key::_hlc][key::end_at].isString());
    EXPECT_TRUE(edited[key::_hlc][key::description].isAbsent());
    EXPECT_TRUE(edited[key::_hlc][key::start_at].isAbsent());
    const tracker::HistoryPage page = runTask(service()->history(std::nullopt));
    ASSERT_EQ(page.days.size(), 1u);
    EXPECT_EQ(page.days[0].workS, 75 * 60);

    // Deleted, then brought back as it was, under a new id.
    runTask(service()->run(command::DeleteEntry{id}));
    runTask(service()->syncNow());
    EXPECT_FALSE(admin->row(Table::time_entries, id)[key::deleted_at].isNull());
    EXPECT_TRUE(runTask(service()->history(std::nullopt)).days.empty());
    runTask(service()->run(command::RestoreEntry{id}));
    runTask(service()->syncNow());
    onServer = serverEntries();
    const auto back = std::find_if(onServer.begin(), onServer.end(),
                                   [](const Row& r) { return r[key::deleted_at].isNull(); });
    ASSERT_NE(back, onServer.end());
    EXPECT_NE(sync::rowIdText((*back)[key::id]), id);
    for (contracts::Key column : {key::description, key::start_at, key::end_at, key::end_src}) {
        EXPECT_EQ((*back)[column], edited[column]) << column.name();
    }

    // The running entry is stopped, unless its deletion is confirmed.
    runTask(service()->run(command::Start{"running", std::nullopt}));
    const std::string running = snapshot().running->id;
    runTask(service()->run(command::DeleteEntry{running}));
    EXPECT_FALSE(snapshot().running);
    runTask(service()->run(command::Start{"again", std::nullopt}));
    const std::string again = snapshot().running->id;
    runTask(service()->run(command::DeleteEntry{again, true}));
    runTask(service()->syncNow());
    EXPECT_TRUE(admin->row(Table::time_entries, running)[key::deleted_at].isNull());
    EXPECT_FALSE(admin->row(Table::time_entries, again)[key::deleted_at].isNull());
}

TEST_F(TrackerServiceTest, WorkspaceSettingsHoldInTheTrackerAndInTheBackend) {
    storeSession();
    runTask(service()->syncNow());
    const std::string workspace = *snapshot().workspaceId;
    changeOnTheBackend(Table::workspaces, workspace, [](contracts::JsonObjectBuilder& row) {
        contracts::JsonObjectBuilder settings(Json(row.build())[key::settings]);
        settings.set(contracts::Key::intern("required_fields"),
                     contracts::parseJson(R"({"description":true})"));
        settings.set(
            contracts::Key::intern("lock"),
            contracts::parseJson(R"({"mode":"older_than_days","days":7,"managers_bypass":false})"));
        row.set(key::settings, settings.build());
    });
    runTask(service()->syncNow());

    using Reason = contracts::EntryRefusalReason;
    const auto at = [&](int64_t hoursAgo) {
        return contracts::formatUtc(wall - hoursAgo * 3600000);
    };
    struct Case {
        const char* name;
        command::AddEntry entry;
        contracts::EntryRefusal refusal;
    };
    const Case cases[] = {
        {"no description",
         {.description = "  ", .startAt = at(3), .endAt = at(2)},
         {Reason::required_field, "description"}},
        {"an end before the start",
         {.description = "x", .startAt = at(2), .endAt = at(3)},
         {Reason::end_before_start, "end_at"}},
        {"no length",
         {.description = "x", .startAt = at(2), .endAt = at(2)},
         {Reason::end_before_start, "end_at"}},
        {"a start ahead",
         {.description = "x", .startAt = at(-2), .endAt = at(-3)},
         {Reason::future_start, "start_at"}},
        {"inside the lock",
         {.description = "x", .startAt = at(8 * 24), .endAt = at(8 * 24 - 1)},
         {Reason::locked, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            runTask(service()->run(c.entry));
            ADD_FAILURE() << "written";
        } catch (const tracker::EntryRefused& refused) {
            EXPECT_EQ(refused.refusal, c.refusal);
        }
    }
    runTask(service()->syncNow());
    EXPECT_TRUE(serverEntries().empty());

    // The backend holds to the same rules whoever writes to it.
    const std::string token = accessToken("ann@orvanta.test");
    const Json refused = pushOne(
        R"({"op":"upsert","mutation_id":")" + contracts::newUuidV7(wall) + R"(","workspace_id":")" +
            workspace + R"(","hlc":")" + contracts::formatHlc(wall, 0, "0000000a") +
            R"(","entity":"time_entries","id":")" + contracts::newUuidV7(wall) +
            R"(","patch":{"description":"","start_at":")" + at(3) + R"(","end_at":")" + at(2) +
            R"(","workspace_id":")" + workspace + "\"}}",
        token);
    EXPECT_EQ(refused[key::status].asString(), "rejected");
    EXPECT_EQ(refused[key::code].asString(), "validation_failed");
    EXPECT_NE(refused[key::message].asString().find("description: required"), std::string::npos);
}

TEST_F(TrackerServiceTest, ConcurrentRestoresShareOneSession) {
    storeSession();
    auto first = service()->wake();
    auto second = service()->wake();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(host->syncTimer, std::vector{true});  // one engine opened
    EXPECT_EQ(snapshot().auth, AuthState::signed_in);
}

TEST_F(TrackerServiceTest, TimeAwayCountedAsABreakLeavesThreeEntries) {
    storeSession();
    runTask(service()->syncNow());
    runTask(service()->run(command::Start{"focus", std::nullopt}));
    const std::string started = snapshot().running->id;
    wall += 20 * 60000;
    runTask(service()->idleState(tracker::IdleReport::idle));
    const int64_t idleStart = wall - tracker::kIdleThresholdMs;
    EXPECT_FALSE(snapshot().idle);  // still away
    wall += 12 * 60000;
    runTask(service()->idleState(tracker::IdleReport::active));
    EXPECT_EQ(host->prompts, 1);
    ASSERT_TRUE(snapshot().idle);

    runTask(service()->run(command::ResolveIdle{"break"}));
    runTask(service()->syncNow());
    const auto s = snapshot();
    EXPECT_FALSE(s.idle);
    ASSERT_TRUE(s.running);
    EXPECT_EQ(s.running->description, "focus");
    EXPECT_EQ(s.running->startAt, contracts::formatUtc(wall / 1000 * 1000));

    std::map<std::string, Row> byStart;
    for (const Row& r : serverEntries())
        byStart.emplace(std::string(r[key::start_at].asString()), r);
    ASSERT_EQ(byStart.size(), 3u);
    const std::string away = contracts::formatUtc(idleStart / 1000 * 1000);
    const Row& first = byStart.begin()->second;
    EXPECT_EQ(first[key::id].asString(), started);
    EXPECT_EQ(first[key::end_at].asString(), away);
    ASSERT_TRUE(byStart.contains(away));
    EXPECT_EQ(byStart[away][key::type].asString(), "break");
    EXPECT_EQ(byStart[away][key::end_at].asString(), s.running->startAt);
    EXPECT_FALSE(byStart[away][key::billable].asBool(true));
}

TEST_F(TrackerServiceTest, ABrowserSignInReachesThisDeviceThroughItsCode) {
    runTask(service()->wake());
    runTask(service()->run(command::SignIn{}));
    ASSERT_EQ(host->opened.size(), 1u);
    EXPECT_TRUE(host->opened[0].startsWith(url("/web/link#nonce=")));
    EXPECT_TRUE(host->opened[0].endsWith("&client=desktop"));
    EXPECT_TRUE(snapshot().linkPending);

    wall += 600000;  // exactly the request's lifetime: still good
    const std::string code = confirmInBrowser(host->opened[0]);
    ASSERT_EQ(code.size(), 64u);
    EXPECT_EQ(runTask(service()->completeLink(code)), std::nullopt);
    const auto s = snapshot();
    EXPECT_EQ(s.auth, AuthState::signed_in);
    EXPECT_FALSE(s.linkPending);
    EXPECT_EQ(s.linkError, std::nullopt);
    EXPECT_EQ(runTask(service()->completeLink(code)), tracker::LinkError::expired);  // used up
}

TEST_F(TrackerServiceTest, BrowserSignInsThatCannotCompleteSayWhy) {
    using tracker::LinkError;
    runTask(service()->wake());
    EXPECT_EQ(runTask(service()->completeLink(std::string(64, 'a'))), LinkError::expired);
    EXPECT_EQ(snapshot().linkError, "expired");

    runTask(service()->run(command::SignIn{}));
    EXPECT_EQ(snapshot().linkError, std::nullopt);  // a new sign-in clears the error
    EXPECT_EQ(runTask(service()->completeLink("")), LinkError::failed);
    EXPECT_EQ(runTask(service()->completeLink(std::string(513, 'a'))), LinkError::failed);
    EXPECT_EQ(runTask(service()->completeLink(std::string(64, 'a'), std::string("another nonce"))),
              LinkError::expired);
    EXPECT_TRUE(snapshot().linkPending);  // refused before the request was used

    // An unknown code: the backend's "not_found" reads as expired, and the request is gone.
    EXPECT_EQ(runTask(service()->completeLink(std::string(64, 'a'))), LinkError::expired);
    EXPECT_FALSE(snapshot().linkPending);

    runTask(service()->run(command::SignIn{}));
    wall += 600001;
    EXPECT_EQ(runTask(service()->completeLink(confirmInBrowser(host->opened.back()))),
              LinkError::expired);

    server.reset();
    runTask(service()->run(command::SignIn{}));
    EXPECT_EQ(runTask(service()->completeLink(std::string(64, 'a'))), LinkError::network);
    EXPECT_EQ(snapshot().auth, AuthState::signed_out);
}

}  // namespace
}  // namespace orvanta::devserver::testing

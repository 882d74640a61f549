#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "contracts/known_keys.h"
#include "fixtures.h"
#include "support/file_modes.h"
#include "support/run_task.h"
#include "sync/local_store.h"
#include "sync/sqlite.h"

namespace orvanta::sync {
namespace {

using namespace testing;

class LocalStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        qputenv("ORVANTA_DATA_DIR", dir.path().toUtf8());
    }

    static OutboxRecord record(int64_t seq, int mutation) {
        Json m = parseJson(R"({"op":"delete","mutation_id":")" + v7(mutation) +
                           R"(","workspace_id":null,"hlc":")" + hlcAt(seq) +
                           R"(","entity":"tags","id":")" + v7(1) + "\"}");
        return OutboxRecord{seq, m, 1000 + seq, 0, std::nullopt, false};
    }

    std::string path(const std::string& name) const {
        return dir.path().toStdString() + "/" + name + ".sqlite3";
    }

    QTemporaryDir dir;
};

TEST_F(LocalStoreTest, CommitsSurviveAReopen) {
    auto store = openLocalStore("ov-a");
    EXPECT_TRUE(store->load().rows.empty());
    // A row whose text is known already is kept as that text, not written out anew.
    const std::string sentText = R"({ "id": "a", "n": 1 })";
    store->commit({store_op::PutRow{Table::tags, "b", kWs, row(R"({"id":"b","n":2})"), {}},
                   store_op::PutRow{Table::tags, "a", kWs, row(sentText),
                                    contracts::SharedText::of(sentText)},
                   store_op::PutRow{Table::profiles, "p", "", row(R"({"id":"p"})"), {}},
                   store_op::PutRow{Table::tags, "gone", kWs, row(R"({"id":"gone"})"), {}},
                   store_op::DeleteRow{Table::tags, "gone"}, store_op::PutOutbox{record(2, 12)},
                   store_op::PutOutbox{record(1, 11)},
                   store_op::PutMeta{"clock", parseJson(R"({"hlc":null})")},
                   store_op::PutMeta{"temp", parseJson("1")}, store_op::PutMeta{"temp", Json()}});
    store->close();

    StoreContents loaded = openLocalStore("ov-a")->load();
    ASSERT_EQ(loaded.rows.size(), 3u);
    EXPECT_EQ(loaded.rows[0].table, Table::profiles);  // by table name, then id
    EXPECT_EQ(loaded.rows[1].id, "a");
    EXPECT_EQ(loaded.rows[2].id, "b");
    EXPECT_EQ(loaded.rows[2].stream, kWs);
    EXPECT_EQ(loaded.rows[2].row[contracts::key::id].asString(), "b");
    ASSERT_EQ(loaded.outbox.size(), 2u);
    EXPECT_EQ(loaded.outbox[0].seq, 1);
    EXPECT_EQ(loaded.outbox[1].createdAt, 1002);
    EXPECT_EQ(loaded.meta.size(), 1u);
    EXPECT_TRUE(loaded.meta.contains("clock"));

    sqlite::Database file(path("ov-a"));
    sqlite::Statement stored =
        file.prepare("SELECT id, row FROM rows WHERE t = 'tags' ORDER BY id");
    ASSERT_TRUE(stored.step());
    EXPECT_EQ(stored.text(1), sentText);
    ASSERT_TRUE(stored.step());
    EXPECT_EQ(stored.text(1), R"({"id":"b","n":2})");
}

TEST_F(LocalStoreTest, DuplicateMutationIdFailsTheWholeCommit) {
    auto store = openLocalStore("ov-a");
    store->commit({store_op::PutOutbox{record(1, 11)}});
    EXPECT_THROW(store->commit({store_op::PutRow{Table::tags, "x", kWs, row(R"({"id":"x"})"), {}},
                                store_op::PutOutbox{record(2, 11)}}),
                 LocalStoreError);
    StoreContents loaded = store->load();
    EXPECT_TRUE(loaded.rows.empty());
    ASSERT_EQ(loaded.outbox.size(), 1u);
    // The store stays usable after the failed commit.
    store->commit({store_op::PutOutbox{record(2, 12)}});
    EXPECT_EQ(store->load().outbox.size(), 2u);
}

// A commit made aside lands like any other, and fails like one: nothing of it kept, the error
// handed to whoever awaits it.
TEST_F(LocalStoreTest, ACommitAsideLandsAndFailsLikeACommit) {
    using orvanta::testing::runTask;
    auto store = openLocalStore("ov-a");
    store->commit({store_op::PutOutbox{record(1, 11)}});
    runTask(
        store->commitAside({store_op::PutRow{Table::tags, "x", kWs, row(R"({"id":"x"})"), {}}}));
    EXPECT_EQ(store->load().rows.size(), 1u);

    EXPECT_THROW(runTask(store->commitAside({store_op::PutRow{Table::tags, "y", kWs, row("{}"), {}},
                                             store_op::PutOutbox{record(2, 11)}})),
                 LocalStoreError);
    EXPECT_EQ(store->load().rows.size(), 1u);
    store->close();
    EXPECT_THROW(runTask(store->commitAside({store_op::PutMeta{"k", parseJson("1")}})),
                 LocalStoreError);
}

TEST_F(LocalStoreTest, ASecondConnectionIsRefused) {
    auto first = openLocalStore("ov-a");
    first->load();
    auto second = openLocalStore("ov-a");
    try {
        second->load();
        ADD_FAILURE() << "second connection opened";
    } catch (const LocalStoreError& e) {
        EXPECT_STREQ(e.what(), "local store ov-a is blocked by another connection");
    }
    first->close();
    EXPECT_NO_THROW(second->load());  // a failed opening is retried by the next use
}

// A killed program leaves its lock file behind; its successor may run under the same process id,
// which the file then names as alive.
TEST_F(LocalStoreTest, ALockFileLeftByAKilledProgramBlocksNothing) {
    const QString lockPath = QString::fromStdString(path("ov-a") + ".lock");
    QByteArray left;
    {
        auto store = openLocalStore("ov-a");
        store->load();
        QFile lock(lockPath);
        ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
        left = lock.readAll();
        store->close();
    }
    QFile lock(lockPath);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(left);
    lock.close();
    EXPECT_NO_THROW(openLocalStore("ov-a")->load());
}

// Where the WAL's shared memory cannot be set up (some network folders cannot map or lock
// files), the store keeps the WAL's index in its own memory and works as before.
TEST_F(LocalStoreTest, AFolderWithoutSharedMemoryStillHoldsTheStore) {
    openLocalStore("ov-a")->commit({store_op::PutMeta{"k", parseJson("1")}});
    // A folder in the shared-memory file's place stands in for a file system that cannot map it.
    std::filesystem::remove(path("ov-a") + "-shm");
    ASSERT_TRUE(std::filesystem::create_directory(path("ov-a") + "-shm"));
    auto store = openLocalStore("ov-a");
    store->commit({store_op::PutRow{Table::tags, "x", kWs, row(R"({"id":"x"})"), {}}});
    store->close();
    StoreContents loaded = openLocalStore("ov-a")->load();
    EXPECT_EQ(loaded.rows.size(), 1u);
    EXPECT_EQ(loaded.meta.size(), 1u);
}

// The WAL is copied back into the database beside the commits, on a connection of its own:
// commits made meanwhile are all kept, and closing leaves no WAL behind.
TEST_F(LocalStoreTest, CommitsMadeWhileTheWalIsCopiedBackAreKept) {
    constexpr int kCommits = 30, kRowsPerCommit = 100;  // about 12 MB, past a checkpoint's mark
    const std::string filler(4000, 'x');
    auto store = openLocalStore("ov-a");
    for (int c = 0; c < kCommits; ++c) {
        std::vector<StoreOp> operations;
        for (int r = 0; r < kRowsPerCommit; ++r) {
            const std::string id = std::to_string(c * kRowsPerCommit + r);
            operations.push_back(
                store_op::PutRow{Table::tags,
                                 id,
                                 kWs,
                                 row(R"({"id":")" + id + R"(","name":")" + filler + "\"}"),
                                 {}});
        }
        store->commit(operations);
    }
    store->close();
    EXPECT_FALSE(std::filesystem::exists(path("ov-a") + "-wal"));
    EXPECT_EQ(openLocalStore("ov-a")->load().rows.size(), size_t{kCommits * kRowsPerCommit});
}

TEST_F(LocalStoreTest, UnreadableFilesFailClearlyAndStayUntouched) {
    {
        QFile garbage(QString::fromStdString(path("ov-corrupt")));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, 'x'));
    }
    EXPECT_THROW(openLocalStore("ov-corrupt")->load(), LocalStoreError);
    EXPECT_EQ(std::filesystem::file_size(path("ov-corrupt")), 4096u);

    {
        sqlite::Database newer(path("ov-newer"));
        newer.exec("PRAGMA user_version = 2");
    }
    try {
        openLocalStore("ov-newer")->load();
        ADD_FAILURE();
    } catch (const LocalStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
    }
    EXPECT_THROW(openLocalStore("../escape")->load(), LocalStoreError);
}

// Time entries are for their owner's eyes only: the data folder and every file the store keeps
// in it are the owner's alone, whatever the umask, and also when an earlier run left them
// readable by everyone.
using SecurityLocalStore = LocalStoreTest;
TEST_F(SecurityLocalStore, TheDataFolderAndEveryFileOfTheStoreAreTheOwnersOnly) {
    namespace fs = std::filesystem;
    using orvanta::testing::modeOf;
    const orvanta::testing::ScopedUmask noUmask(0);
    const fs::path folder = dir.path().toStdString() + "/new/data";
    qputenv("ORVANTA_DATA_DIR", QByteArray::fromStdString(folder.string()));
    const fs::path database = folder / "ov-a.sqlite3";
    const auto expectOwnerOnly = [&](const char* when) {
        EXPECT_EQ(modeOf(folder), "700") << when;
        std::vector<std::string> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            files.push_back(entry.path().filename().string());
            EXPECT_EQ(modeOf(entry.path()), "600") << when << ": " << entry.path();
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"ov-a.sqlite3", "ov-a.sqlite3-shm",
                                                   "ov-a.sqlite3-wal", "ov-a.sqlite3.lock"}))
            << when;
    };

    auto store = openLocalStore("ov-a");
    store->commit({store_op::PutMeta{"k", parseJson("1")}});
    expectOwnerOnly("made by the store");
    store->close();

    // As an earlier version left them, with the WAL of a run that was killed.
    const fs::perms everyoneReads = fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read;
    fs::permissions(folder, everyoneReads | fs::perms::owner_exec | fs::perms::group_exec |
                                fs::perms::others_exec);
    fs::permissions(database, everyoneReads);
    const fs::path leftWal = database.string() + "-wal";
    std::FILE* wal = std::fopen(leftWal.c_str(), "w");
    ASSERT_NE(wal, nullptr);
    std::fclose(wal);
    fs::permissions(leftWal, everyoneReads);

    store = openLocalStore("ov-a");
    store->commit({store_op::PutMeta{"k", parseJson("2")}});
    expectOwnerOnly("left readable by everyone");
    EXPECT_EQ(store->load().meta.at("k"), parseJson("2"));
}

TEST_F(LocalStoreTest, DeleteRemovesOnlyThatUsersDatabase) {
    for (const char* name : {"ov-a", "ov-b"}) {
        auto store = openLocalStore(name);
        store->commit({store_op::PutMeta{"k", parseJson("1")}});
        store->close();
    }
    deleteLocalStore("ov-a");
    EXPECT_FALSE(std::filesystem::exists(path("ov-a")));
    EXPECT_FALSE(std::filesystem::exists(path("ov-a") + "-wal"));
    EXPECT_TRUE(openLocalStore("ov-a")->load().meta.empty());
    EXPECT_EQ(openLocalStore("ov-b")->load().meta.size(), 1u);
}

}  // namespace
}  // namespace orvanta::sync

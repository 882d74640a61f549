// A writer process is killed with SIGKILL at random moments; every write it reported must be in
// the store afterwards, and the store must stay consistent.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <iostream>
#include <random>
#include <set>

#include "contracts/known_keys.h"
#include "sync/local_store.h"

namespace orvanta::sync {
namespace {

std::set<std::string> readLines(QProcess& process, std::set<std::string>& into) {
    std::set<std::string> fresh;
    while (process.canReadLine()) {
        const std::string line = process.readLine().trimmed().toStdString();
        if (!line.empty() && into.insert(line).second) fresh.insert(line);
    }
    return fresh;
}

TEST(CrashSafety, KilledWriterLosesNoReportedWrite) {
    const QByteArray seedText = qgetenv("ORVANTA_CRASH_SEED");
    const unsigned seed = seedText.isEmpty() ? std::random_device()() : seedText.toUInt();
    std::cout << "crash-safety seed " << seed << " (set ORVANTA_CRASH_SEED to repeat)" << std::endl;
    std::mt19937 random(seed);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ORVANTA_DATA_DIR", dir.path());
    qputenv("ORVANTA_DATA_DIR", dir.path().toUtf8());

    std::set<std::string> reported;
    for (int round = 0; round < 20; ++round) {
        QProcess writer;
        writer.setProcessEnvironment(environment);
        writer.setProcessChannelMode(QProcess::SeparateChannels);
        writer.start(ORVANTA_CRASH_WRITER, {});
        ASSERT_TRUE(writer.waitForStarted()) << writer.errorString().toStdString();

        // Kill after a random number of reported writes: the writer is somewhere in its next one.
        const size_t killAfter = 1 + random() % 60;
        size_t seen = 0;
        while (seen < killAfter) {
            ASSERT_TRUE(writer.waitForReadyRead(30000))
                << "writer stopped: " << writer.readAllStandardError().toStdString();
            seen += readLines(writer, reported).size();
        }
        writer.kill();
        writer.waitForFinished();
        readLines(writer, reported);  // complete lines written before the kill count too

        auto store = openLocalStore("ov-00000000-0000-4000-8000-0000000000a1");
        const StoreContents contents = store->load();
        store->close();
        std::set<std::string> stored;
        int64_t lastSeq = 0;
        for (const OutboxRecord& record : contents.outbox) {
            EXPECT_GT(record.seq, lastSeq) << "round " << round;
            lastSeq = record.seq;
            const std::string id(record.mutation[contracts::key::mutation_id].asString());
            EXPECT_TRUE(stored.insert(id).second) << "mutation " << id << " stored twice";
        }
        for (const std::string& id : reported) {
            ASSERT_TRUE(stored.contains(id))
                << "round " << round << ": reported " << id << " is lost";
        }
    }
    EXPECT_GE(reported.size(), 20u);
}

}  // namespace
}  // namespace orvanta::sync

// The host adapter: the tray mirror and its deduplication, the addresses the browser may be sent
// to, the storage areas and the one-minute sync tick.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "desktop/desktop_host.h"
#include "recording_bridge.h"
#include "support/manual_timers.h"
#include "support/run_task.h"

namespace orvanta::desktop {
namespace {

using contracts::Json;
using orvanta::testing::runTask;
using tracker::StorageArea;

tracker::Snapshot running(std::string description,
                          std::string startAt = "2026-12-14T09:00:00.000Z") {
    tracker::Snapshot s;
    s.running = tracker::EntryView{};
    s.running->id = "e-1";
    s.running->description = std::move(description);
    s.running->startAt = std::move(startAt);
    return s;
}

TEST(TrayTimer, MapsTheRunningEntryOrNothing) {
    EXPECT_EQ(trayTimerOf(tracker::Snapshot{}), std::nullopt);
    EXPECT_EQ(trayTimerOf(running("Report", "yesterday")), std::nullopt);
    auto s = running("Report");
    s.clockOffsetMs = -12;
    EXPECT_EQ(trayTimerOf(s), (Timer{1797238800000, "Report", -12}));
}

TEST(BuildConfig, WithoutABackendTheProgramIsNotConfigured) {
    EXPECT_EQ(BuildConfig{}.trackerConfig(), std::nullopt);
    const BuildConfig local{.backendUrl = "http://127.0.0.1:8470/",
                            .publishableKey = "key",
                            .webAppUrl = "http://127.0.0.1:8470",
                            .publicSiteUrl = {},
                            .localDevUrl = {}};
    ASSERT_TRUE(local.trackerConfig());
    EXPECT_EQ(local.trackerConfig()->webAppUrl, QString("http://127.0.0.1:8470"));
    EXPECT_EQ(local.openableBases(), QStringList{"http://127.0.0.1:8470"});
}

class DesktopHostTest : public ::testing::Test {
protected:
    DesktopHost& host() {
        if (!host_) {
            host_ = std::make_unique<DesktopHost>(
                config,
                HostMeans{.bridge = ShellBridgeClient(bridge),
                          .showWindow = [this] { ++windowShown; },
                          .openInBrowser =
                              [this](const QString& url) {
                                  opened.push_back(url);
                                  return true;
                              },
                          .dataDir = folder.path(),
                          .timers = std::shared_ptr<base::TimerFacility>(&timers, [](auto*) {})});
        }
        return *host_;
    }

    const BuildConfig config{.backendUrl = "http://127.0.0.1:8470/",
                             .publishableKey = "key",
                             .webAppUrl = "https://app.orvanta.test",
                             .publicSiteUrl = "https://orvanta.test/",
                             .localDevUrl = "http://127.0.0.1:8470"};
    QTemporaryDir folder;
    RecordingBridge bridge;
    int64_t wall = 0;
    orvanta::testing::ManualTimers timers{wall};
    int windowShown = 0;
    std::vector<QString> opened;
    std::unique_ptr<DesktopHost> host_;
};

TEST_F(DesktopHostTest, TrayGetsTheFirstSnapshotAndThenOnlyChangesOfTheTimer) {
    runTask(host().onSnapshot(tracker::Snapshot{}));
    runTask(host().onSnapshot(tracker::Snapshot{}));
    auto report = running("Report");
    runTask(host().onSnapshot(report));
    // Fields the tray does not show change nothing there.
    report.sync.pending = 3;
    report.running->projectId = "p-1";
    runTask(host().onSnapshot(report));
    EXPECT_EQ(
        bridge.calls,
        (std::vector<std::string>{
            R"(set_timer {"timer":null})",
            R"(set_timer {"timer":{"description":"Report","offsetMs":0,"startMs":1797238800000}})",
        }));

    // A refused timer is not sent again until the mapping changes.
    bridge.refuse = true;
    EXPECT_THROW(runTask(host().onSnapshot(running("Notes"))), ShellCommandError);
    bridge.refuse = false;
    runTask(host().onSnapshot(running("Notes")));
    EXPECT_EQ(bridge.calls.size(), 3u);
}

using SecurityDesktopHost = DesktopHostTest;
TEST_F(SecurityDesktopHost, OpensOnlyAddressesUnderTheAllowedPlaces) {
    const QStringList bases = config.openableBases();
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://app.orvanta.test", true},
        {"https://app.orvanta.test/link#nonce=abc", true},
        {"https://APP.orvanta.test:443/signup", true},
        {"http://127.0.0.1:8470/link", true},
        {"https://orvanta.test/pricing", true},
        {"http://app.orvanta.test/", false},
        {"https://app.orvanta.test.evil.example/", false},
        {"https://app.orvanta.test@evil.example/", false},
        {"https://user@app.orvanta.test/", false},
        {"http://127.0.0.1:8471/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/relative", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isUnder(c.url, bases), c.allowed) << c.url;

    runTask(host().openUrl("https://app.orvanta.test/signup"));
    EXPECT_THROW(runTask(host().openUrl("https://evil.example/")), std::runtime_error);
    EXPECT_EQ(opened, std::vector<QString>{"https://app.orvanta.test/signup"});
}

// A base with a path holds only what a browser would open under it: dot segments, also
// percent-encoded ones, are resolved before the paths are compared.
TEST(SecurityOpenableAddresses, DotSegmentsCannotLeaveTheBasePath) {
    const QStringList bases = {"https://orvanta.test/app"};
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://orvanta.test/app", true},
        {"https://orvanta.test/app/", true},
        {"https://orvanta.test/app/x/../y", true},
        {"https://orvanta.test/app/./y", true},
        {"https://orvanta.test/app/%2e/y", true},
        {"https://orvanta.test/app/...", true},
        {"https://orvanta.test/app/..x", true},
        {"https://orvanta.test/apple", false},
        {"https://orvanta.test/app/../admin", false},
        {"https://orvanta.test/app/%2e%2e/admin", false},
        {"https://orvanta.test/app/%2E%2E/admin", false},
        {"https://orvanta.test/app/.%2e/admin", false},
        {"https://orvanta.test/app/%2E./admin", false},
        {"https://orvanta.test/app/..", false},
        {"https://orvanta.test/app/%2e%2e", false},
        {"https://orvanta.test/app/x/../../admin", false},
        {"https://orvanta.test/app/./../admin?next=/app", false},
        {"https://orvanta.test/app/../app2", false},
        {"https://orvanta.test/app/../app", true},
    };
    for (const Case& c : cases) EXPECT_EQ(isUnder(c.url, bases), c.allowed) << c.url;
    // A base written with dot segments is the path they resolve to.
    EXPECT_TRUE(isUnder("https://orvanta.test/app/x", {"https://orvanta.test/other/../app"}));
    EXPECT_FALSE(isUnder("https://orvanta.test/other/x", {"https://orvanta.test/other/../app"}));
}

TEST_F(DesktopHostTest, StorageAreas) {
    runTask(host().write(StorageArea::local, "ov.device", Json::string("d-1")));
    runTask(host().write(StorageArea::session, "ov.link", Json::string("n-1")));
    EXPECT_EQ(runTask(host().read(StorageArea::local, "ov.device")), Json::string("d-1"));
    EXPECT_EQ(runTask(host().read(StorageArea::session, "ov.link")), Json::string("n-1"));
    EXPECT_EQ(runTask(host().read(StorageArea::session, "ov.device")), std::nullopt);
    runTask(host().remove(StorageArea::session, "absent"));
    runTask(host().remove(StorageArea::local, "ov.device"));
    EXPECT_EQ(runTask(host().read(StorageArea::local, "ov.device")), std::nullopt);

    // A stored item that is not JSON reads as none.
    QFile raw(folder.filePath("local-storage.json"));
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    raw.write(R"({"ov.desktop.ov.device": abc})");
    raw.close();
    EXPECT_EQ(runTask(host().read(StorageArea::local, "ov.device")), std::nullopt);
}

TEST_F(DesktopHostTest, SyncTickEveryMinuteWhileOnRestartingAtEachSwitch) {
    int ticks = 0;
    host().setOnSyncTick([&] { ++ticks; });
    runTask(host().setSyncTimer(true));
    ASSERT_TRUE(timers.fireNext());
    ASSERT_TRUE(timers.fireNext());
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(wall, 2 * kSyncTickMs);
    runTask(host().setSyncTimer(true));
    ASSERT_TRUE(timers.fireNext());
    EXPECT_EQ(wall, 3 * kSyncTickMs);
    runTask(host().setSyncTimer(false));
    EXPECT_TRUE(timers.empty());
    EXPECT_EQ(ticks, 3);

    runTask(host().showIdlePrompt());
    EXPECT_EQ(windowShown, 1);
}

}  // namespace
}  // namespace orvanta::desktop

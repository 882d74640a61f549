// Prepares a signed-in program over a heavy user's replica and keeps its backend serving. The
// backend's database in SERVER_DIR gets the benchmarks' account with ENTRIES typical entries;
// the program's own host adapter and tracker then sign in through the device link into the
// program's data folder ($ORVANTA_DATA_DIR; secrets in the file store) and download them. Once
// the tracker has closed its store, the backend's address goes to standard output and the
// backend serves until the process is ended.
// Usage: signed_in_fixture SERVER_DIR [ENTRIES]

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

#include "base/app_data_dir.h"
#include "bench_account.h"
#include "desktop/desktop_host.h"
#include "server_thread.h"
#include "support/run_task.h"
#include "tracker/tracker_service.h"

namespace {

using namespace orvanta;

// The shell's side is not there: the fixture accepts every command.
class AcceptingBridge : public desktop::ShellBridge {
public:
    std::optional<desktop::ArgumentError> set_timer(contracts::JsonView) override { return {}; }
    std::optional<desktop::ArgumentError> set_labels(contracts::JsonView) override { return {}; }
    std::optional<desktop::ArgumentError> set_idle_threshold(contracts::JsonView) override {
        return {};
    }
};

// Runs the event loop until the tracker publishes a snapshot that fits, for at most a minute.
bool waitForSnapshot(tracker::TrackerService& tracker,
                     const std::function<bool(const tracker::Snapshot&)>& fits) {
    QEventLoop loop;
    bool reached = false;
    const auto unsubscribe = tracker.subscribe([&](const tracker::TrackerEvent& event) {
        if (event.type == tracker::TrackerEvent::Type::snapshot && fits(*event.snapshot)) {
            reached = true;
            loop.quit();
        }
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    unsubscribe();
    return reached;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: signed_in_fixture SERVER_DIR [ENTRIES]\n");
        return 2;
    }
    const unsigned entries = argc > 2 ? unsigned(std::stoul(argv[2])) : 10000;
    devserver::ServerOptions options;
    options.dataDir = QString::fromLocal8Bit(argv[1]);
    {
        const auto store = devserver::openServerDatabase({options.dataDir, options.postgres});
        devserver::ServerDatabase& db = *store;
        bench::seedBenchAccount(db, entries);
    }
    bench::ServerThread server(options);
    const QString backendUrl = QStringLiteral("http://127.0.0.1:%1/").arg(server.start());

    {
        AcceptingBridge bridge;
        QString linkPage;
        auto host = std::make_shared<desktop::DesktopHost>(
            desktop::BuildConfig{.backendUrl = backendUrl,
                                 .publishableKey = "orvanta-dev-publishable-key",
                                 .webAppUrl = backendUrl.chopped(1),
                                 .publicSiteUrl = {},
                                 .localDevUrl = {}},
            desktop::HostMeans{.bridge = desktop::ShellBridgeClient(bridge),
                               .showWindow = [] {},
                               .openInBrowser =
                                   [&](const QString& url) {
                                       linkPage = url;
                                       return true;
                                   },
                               .dataDir = QString::fromStdString(base::applicationDataDir()),
                               .timers = {}});
        const auto tracker = tracker::TrackerService::create(host);
        orvanta::testing::runTask(tracker->wake());
        orvanta::testing::runTask(tracker->run(tracker::command::SignIn{}));
        const std::string code = bench::confirmInBrowser(backendUrl, linkPage);
        if (orvanta::testing::runTask(tracker->completeLink(code))) {
            std::fprintf(stderr, "signed_in_fixture: the sign-in failed\n");
            return 1;
        }
        // The sync must have ended: closed halfway, the store keeps no cursor and the program
        // would download everything again at its start.
        if (!waitForSnapshot(*tracker, [](const tracker::Snapshot& s) {
                return s.recent.size() == tracker::kRecentEntries && s.sync.pending == 0 &&
                       !s.sync.syncing && !s.sync.failed;
            })) {
            std::fprintf(stderr, "signed_in_fixture: the download did not finish\n");
            return 1;
        }
    }
    std::printf("%s\n", backendUrl.toUtf8().constData());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// The whole program against the local backend: browser sign-in through the link page in
// Chromium, the link pages' refusals and looks, the hotkey and the window tracking time, and what
// must hold when the backend goes away, the program is killed, or a second computer shares the
// account.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

#include <map>
#include <memory>

#include "e2e/browser.h"
#include "e2e/fake_notifications.h"
#include "e2e/shell_process.h"
#include "e2e/waiting.h"
#include "e2e/x11_probe.h"
#include "platform/idle_source.h"
#include "support/process_events_until.h"
#include "sync/sqlite.h"

namespace orvanta::e2e {
namespace {

using orvanta::testing::processEventsUntil;

// A POST over loopback; answers the reply's Location header.
QString post(const QString& url, const QByteArray& body, const QByteArray& contentType) {
    QNetworkAccessManager network;
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply* reply = network.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QString location = QString::fromUtf8(reply->rawHeader("Location"));
    reply->deleteLater();
    return location;
}

// orvanta-devserver over a data folder of its own, with the demo account; it can be stopped
// and started again on the same port.
class LocalBackend {
public:
    // `history` entries more than the demo's few make a heavy account.
    explicit LocalBackend(int history = 0) {
        QProcess admin;
        admin.start(ORVANTA_DEVSERVER_BINARY, {"admin", "--data", folder_.path(), "seed-demo",
                                               "--history", QString::number(history)});
        admin.waitForFinished(120000);
        start("0");
    }
    ~LocalBackend() { stop(); }

    void start(const QString& port) {
        endWithTheTests(server_);
        server_.start(ORVANTA_DEVSERVER_BINARY, {"serve", "--data", folder_.path(), "--port", port,
                                                 "--fonts", ORVANTA_FONTS_DIR});
        if (!server_.waitForReadyRead(kWaitMs)) return;
        // "listening http://127.0.0.1:PORT"
        url_ = QString::fromUtf8(server_.readLine()).trimmed().section(u' ', 1) + u'/';
    }
    void stop() {
        server_.kill();
        server_.waitForFinished();
    }
    void restart() { start(QUrl(url_).port() > 0 ? QString::number(QUrl(url_).port()) : "0"); }

    const QString& url() const { return url_; }
    // The next answer to `path` is lost after the backend did the work.
    void loseNextAnswer(const QString& path) const {
        post(url_ + "__dev/faults",
             QString(R"({"path": "%1", "after_commit": true})").arg(path).toUtf8(),
             "application/json");
    }
    QString password() const {
        QFile file(folder_.filePath("demo-password"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed()
                                              : QString();
    }
    // Live time entries the backend holds that match `condition` (SQL over the row's JSON).
    int64_t entries(const std::string& condition) const {
        sync::sqlite::Database db(folder_.filePath("devserver.sqlite3").toStdString());
        auto count = db.prepare(
            "SELECT count(*) FROM rows WHERE t = 'time_entries' AND "
            "json_extract(row, '$.deleted_at') IS NULL AND " +
            condition);
        count.step();
        const int64_t n = count.integer(0);
        count.reset();
        return n;
    }
    int64_t running() const { return entries("json_extract(row, '$.end_at') IS NULL"); }
    int64_t described(const std::string& description) const {
        return entries("json_extract(row, '$.description') = '" + description + "'");
    }
    int64_t described(const std::string& description, bool stopped) const {
        return entries("json_extract(row, '$.description') = '" + description + "' AND " +
                       (stopped ? "json_extract(row, '$.end_at') IS NOT NULL"
                                : "json_extract(row, '$.end_at') IS NULL"));
    }

private:
    QTemporaryDir folder_;
    QProcess server_;
    QString url_;
};

// One computer: a home of its own, an opener stand-in that notes the addresses the program
// opens, the program talking to `backend`, and a browser that loads those addresses.
class Computer {
public:
    explicit Computer(const LocalBackend& backend) : backend_(backend) {
        QDir().mkpath(bin());
        QFile browser(bin() + "/xdg-open");
        browser.open(QIODevice::WriteOnly);
        browser.write(QString("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(opened()).toUtf8());
        browser.close();
        browser.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A new run of the program; the last one must have ended.
    ShellProcess& start(const QStringList& arguments = {}) {
        program_ = std::make_unique<ShellProcess>(home_);
        configure(*program_);
        program_->start(arguments);
        return *program_;
    }
    ShellProcess& program() { return *program_; }
    // For the runs started after this.
    void setEnvironmentVariable(const QString& name, const QString& value) { extra_[name] = value; }
    QString linkPage;  // the program opened for the last sign-in
    QString linkCode;  // of the last sign-in

    // Its pages may hand orvanta:// links to xdg-open, which runs in its generic mode and finds
    // the program through the desktop entry it registered.
    Browser& browser() {
        if (!browser_) {
            browser_ = std::make_unique<Browser>(
                home_.environment(), QUrl(backend_.url()).adjusted(QUrl::RemovePath).toString());
        }
        return *browser_;
    }

    // Signs in from the window with the keyboard, through the link page in the browser, as a
    // user would. The page's answer sends the browser to the program's link, which the browser
    // hands to xdg-open; the second launch it makes passes the link to the running copy.
    void signIn(const QString& email = "demo@orvanta.test", const QString& password = {}) {
        ASSERT_TRUE(program_->waitForLines("orvanta-trace: snapshot signed_out"));
        const WindowId window = shownWindow();
        const qsizetype before = openedPages().size();
        xdotool({"windowfocus", "--sync", QString::number(window), "key", "space"});
        ASSERT_TRUE(waitUntil([&] { return openedPages().size() > before; }));
        linkPage = openedPages().last();
        ASSERT_TRUE(linkPage.startsWith(backend_.url() + "link#")) << linkPage.toStdString();
        Browser& web = browser();
        ASSERT_TRUE(web.error().isEmpty()) << web.error().toStdString();
        ASSERT_TRUE(web.open(linkPage));
        web.type("#email", email);
        web.type("#password", password.isEmpty() ? backend_.password() : password);
        web.pressEnter();
        const QString link = web.waitForRequest("orvanta:");
        ASSERT_TRUE(link.startsWith("orvanta://link?code=")) << web.pageText().toStdString();
        linkCode = QUrlQuery(QUrl(link)).queryItemValue("code");
        ASSERT_TRUE(program_->waitForLines("orvanta-trace: snapshot signed_in"));
    }

    // A second launch: it hands its arguments to the running copy and brings its window up.
    void launchAgain(const QStringList& arguments) {
        ShellProcess second(home_);
        configure(second);
        second.start(arguments);
        EXPECT_TRUE(second.waitForExit(0));
    }

    // Types in the timer panel's description field, which has the focus, and presses Enter.
    void typeInWindow(const QString& text) {
        xdotool({"windowfocus", "--sync", QString::number(shownWindow())});
        // "type" takes every argument after it as text.
        if (!text.isEmpty()) xdotool({"type", "--delay", "1", text});
        xdotool({"key", "Return"});
    }

    // Where the program keeps the user's secrets, storage and replica.
    QString dataFolder() const { return home_.home() + "/.local/share/Orvanta"; }
    // Time entries in the replica's database, as committed.
    int64_t localEntries() const {
        const QStringList stores = QDir(dataFolder()).entryList({"ov-*.sqlite3"}, QDir::Files);
        if (stores.isEmpty()) return 0;
        sync::sqlite::Database db(QDir(dataFolder()).filePath(stores[0]).toStdString());
        auto count = db.prepare("SELECT count(*) FROM rows WHERE t = 'time_entries'");
        count.step();
        const int64_t n = count.integer(0);
        count.reset();
        return n;
    }

    WindowId shownWindow() {
        std::optional<WindowId> window;
        EXPECT_TRUE(waitUntil([&] {
            window = probe_.topLevelWindow(program_->pid(), "Orvanta");
            return window && probe_.isViewable(*window);
        }));
        return window.value_or(0);
    }
    void closeWindow() { probe_.requestClose(shownWindow()); }

private:
    QString bin() const { return home_.home() + "/bin"; }
    QString opened() const { return home_.home() + "/opened-urls"; }
    QStringList openedPages() const {
        QFile file(opened());
        return file.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                   : QStringList();
    }
    void configure(ShellProcess& process) const {
        process.setEnvironmentVariable("ORVANTA_BACKEND_URL", backend_.url());
        process.setEnvironmentVariable("ORVANTA_WEB_APP_URL", backend_.url());
        process.setEnvironmentVariable("PATH", bin() + ":" + qEnvironmentVariable("PATH"));
        for (const auto& [name, value] : extra_) process.setEnvironmentVariable(name, value);
    }

    const LocalBackend& backend_;
    TestHome home_;
    X11Probe probe_;
    std::unique_ptr<ShellProcess> program_;
    std::unique_ptr<Browser> browser_;
    std::map<QString, QString> extra_;
};

TEST(ProgramE2E, SignsInThroughTheBrowserAndTheHotkeyTracksTime) {
    LocalBackend backend;
    ASSERT_FALSE(backend.url().isEmpty()) << "the local backend did not start";
    FakeNotifications notifications({"body"});
    ASSERT_TRUE(notifications.registered());
    Computer computer(backend);
    computer.start();
    computer.signIn();
    // The workspace comes with the first download, which the signed-in state may show begun
    // before it ends: it never settles without the workspace.
    EXPECT_TRUE(computer.program().waitForLines("orvanta-trace: snapshot signed_in Demo"));
    for (const QString& line :
         computer.program().lines().filter("orvanta-trace: snapshot signed_in - ")) {
        EXPECT_TRUE(line.endsWith(" syncing")) << "signed in without the demo workspace";
    }

    // The hotkey starts a timer: a notification, the tray, and the backend within 3 s.
    xdotool({"key", "ctrl+alt+shift+s"});
    ASSERT_TRUE(processEventsUntil([&] { return !notifications.received().isEmpty(); }));
    EXPECT_EQ(notifications.received()[0].summary, "Orvanta");
    EXPECT_EQ(notifications.received()[0].body, "Timer started.");
    EXPECT_TRUE(computer.program().waitForLines(" running pending="));
    EXPECT_TRUE(computer.program().waitForLines(
        QString::fromUtf8("orvanta-trace: tray-tooltip Orvanta \u00B7 0:00")));
    EXPECT_TRUE(waitUntil([&] { return backend.running() == 1; }, 3000));

    xdotool({"key", "ctrl+alt+shift+s"});
    ASSERT_TRUE(processEventsUntil([&] { return notifications.received().size() == 2; }));
    EXPECT_EQ(notifications.received()[1].body, "Timer stopped.");
    EXPECT_TRUE(waitUntil([&] { return backend.running() == 0; }, 3000));
}

TEST(SecurityE2E, AFullSessionLeavesNoSecretOutsideTheOwnerOnlySecretFile) {
    LocalBackend backend;
    Computer computer(backend);
    computer.start();
    computer.signIn();
    // A timer started from the window and stopped by the hotkey: pushes and pulls signed in.
    computer.typeInWindow("Security review");
    ASSERT_TRUE(waitUntil([&] { return backend.described("Security review", false) == 1; }));
    xdotool({"key", "ctrl+alt+shift+s"});
    ASSERT_TRUE(waitUntil([&] { return backend.described("Security review", true) == 1; }));
    computer.program().kill();

    // No secret is written anywhere but the owner-only secret file, and none is logged.
    QFile secretFile(computer.dataFolder() + "/ov.auth.secret");
    ASSERT_TRUE(secretFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(secretFile.permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    const QJsonObject session = QJsonDocument::fromJson(secretFile.readAll()).object();
    const QStringList secrets = {session.value("access_token").toString(),
                                 session.value("refresh_token").toString(), computer.linkCode,
                                 backend.password()};
    for (const QString& secret : secrets) ASSERT_GE(secret.size(), 8);
    QStringList places = {computer.program().lines().join(u'\n')};
    for (const QFileInfo& file : QDir(computer.dataFolder()).entryInfoList(QDir::Files)) {
        if (file.fileName() == "ov.auth.secret") continue;
        QFile content(file.filePath());
        content.open(QIODevice::ReadOnly);
        places << QString::fromLatin1(content.readAll());
    }
    // The output, the local storage file and the replica's database at least.
    EXPECT_GE(places.size(), 3);
    for (const QString& place : places) {
        for (const QString& secret : secrets) EXPECT_FALSE(place.contains(secret));
    }
}

TEST(ProgramE2E, OfflineChangesArriveOnceTheBackendIsBack) {
    LocalBackend backend;
    Computer computer(backend);
    computer.start();
    computer.signIn();

    backend.stop();
    computer.typeInWindow("Offline work");
    ASSERT_TRUE(computer.program().waitForLines(" running pending="));
    EXPECT_TRUE(computer.program().waitForLines(" offline"));
    computer.typeInWindow("");
    ASSERT_TRUE(computer.program().waitForLines(" stopped pending="));

    backend.restart();
    EXPECT_TRUE(waitUntil([&] { return backend.described("Offline work", true) == 1; }, 60000));
    EXPECT_TRUE(computer.program().waitForLines(" stopped pending=0"));
    EXPECT_EQ(backend.described("Offline work"), 1);
}

TEST(ProgramE2E, APushWhoseAnswerIsLostIsAppliedOnce) {
    LocalBackend backend;
    Computer computer(backend);
    computer.start();
    computer.signIn();

    backend.loseNextAnswer("/rest/v1/rpc/sync_push");
    computer.typeInWindow("Lost answer");
    EXPECT_TRUE(waitUntil([&] { return backend.described("Lost answer", false) == 1; }));
    EXPECT_TRUE(computer.program().waitForLines(" running pending=0"));
    EXPECT_EQ(backend.described("Lost answer"), 1);
}

TEST(ProgramE2E, AStartSurvivesKillNineAndReachesTheBackendOnce) {
    LocalBackend backend;
    Computer computer(backend);
    computer.start();
    computer.signIn();

    backend.stop();
    computer.typeInWindow("Survives");
    ASSERT_TRUE(computer.program().waitForLines(" running pending="));
    computer.program().kill();

    backend.restart();
    computer.start();
    ASSERT_TRUE(computer.program().waitForLines(" running pending="));
    EXPECT_TRUE(waitUntil([&] { return backend.described("Survives", false) == 1; }, 60000));
    EXPECT_TRUE(computer.program().waitForLines(" running pending=0"));
    EXPECT_EQ(backend.described("Survives"), 1);
}

TEST(ProgramE2E, TimeAwayCountedAsABreakGivesThreeEntries) {
    LocalBackend backend;
    Computer computer(backend);
    computer.setEnvironmentVariable("ORVANTA_IDLE_THRESHOLD_S", "2");
    computer.start();
    computer.signIn();
    computer.typeInWindow("Away test");
    ASSERT_TRUE(waitUntil([&] { return backend.described("Away test", false) == 1; }));
    // The sign-in in the browser may outlast the threshold, and so may the wait for the start:
    // the user moves the mouse until the shell has seen the end of any time away so far.
    const QString idle = "orvanta-trace: ov://idle idle";
    const QString active = "orvanta-trace: ov://idle active";
    ASSERT_TRUE(waitUntil(
        [&] {
            xdotool({"mousemove_relative", "--", "1", "1"});
            return computer.program().countLines(idle) == computer.program().countLines(active);
        },
        15000));
    const int timesAway = computer.program().countLines(idle);

    // Input a second after the start, so the time away begins well after it.
    const auto idleness = platform::createIdleSource();
    ASSERT_TRUE(waitUntil([&] { return idleness->idleSeconds().value_or(0) >= 1; }));
    xdotool({"mousemove_relative", "5", "5"});
    ASSERT_TRUE(computer.program().waitForLines(idle, timesAway + 1));
    // The shell checks every few seconds: the user keeps moving the mouse until it notices.
    ASSERT_TRUE(waitUntil(
        [&] {
            xdotool({"mousemove_relative", "--", "1", "1"});
            return computer.program().countLines(active) > timesAway;
        },
        15000));

    // The dialog comes up with "Keep the time" focused; the break is three choices down.
    ASSERT_TRUE(computer.program().waitForLines(" away"));
    xdotool({"windowfocus", "--sync", QString::number(computer.shownWindow())});
    xdotool({"key", "Tab", "Tab", "Tab", "space"});
    EXPECT_TRUE(waitUntil([&] {
        return backend.described("Away test", true) == 1 &&
               backend.described("Away test", false) == 1 &&
               backend.entries("json_extract(row, '$.type') = 'break'") == 1;
    }));
}

TEST(ProgramE2E, AFirstDownloadKilledHalfwayResumesWithNothingLostOrTwice) {
    LocalBackend backend(40000);
    const int64_t total = backend.entries("1 = 1");
    ASSERT_GT(total, 40000);
    Computer computer(backend);
    computer.start();
    computer.signIn();
    // The workspace's name comes with the account's own rows; its entries download after them.
    ASSERT_TRUE(computer.program().waitForLines("snapshot signed_in Demo"));
    computer.program().kill();
    // The replica's database is the program's alone while it runs.
    const int64_t committed = computer.localEntries();
    EXPECT_LT(committed, total) << "the download ended before the kill";

    computer.start();
    // Synced up: a sync ran, and the last state is no longer syncing.
    EXPECT_TRUE(waitUntil(
        [&] {
            const QStringList states = computer.program().lines().filter("snapshot signed_in");
            return !states.filter(" syncing").isEmpty() && !states.last().contains(" syncing");
        },
        60000))
        << computer.program().lines().join(u'\n').toStdString();
    computer.program().kill();
    // Every row once: the entry table is keyed by id, so the count is the whole story.
    EXPECT_EQ(computer.localEntries(), total);
}

TEST(ProgramE2E, ATimerStartedOnOneComputerShowsOnTheOther) {
    LocalBackend backend;
    Computer first(backend);
    Computer second(backend);
    first.start();
    first.signIn();
    second.start();
    second.signIn();

    first.typeInWindow("Shared");
    ASSERT_TRUE(waitUntil([&] { return backend.described("Shared", false) == 1; }));
    // Opening the window again syncs.
    second.closeWindow();
    second.launchAgain({});
    EXPECT_TRUE(second.program().waitForLines(" running pending="));

    second.typeInWindow("");
    ASSERT_TRUE(waitUntil([&] { return backend.described("Shared", true) == 1; }));
    first.closeWindow();
    first.launchAgain({});
    EXPECT_TRUE(first.program().waitForLines(" stopped pending=0", 2));
}

// The time the recent entries hold, as the program last showed them.
int64_t recentSeconds(ShellProcess& program) {
    const QStringList states = program.lines().filter("orvanta-trace: snapshot signed_in");
    if (states.isEmpty()) return -1;
    static const QRegularExpression recent(QStringLiteral(" recent=\\d+/(\\d+)s"));
    const QRegularExpressionMatch match = recent.match(states.last());
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// From the description field (where the window opens), past the project picker and the timer's
// button to the history's first entry. The first key a fresh window gets can be lost.
void keysToTheFirstEntry(Computer& computer, const QStringList& then) {
    xdotool({"windowfocus", "--sync", QString::number(computer.shownWindow())});
    xdotool(QStringList{"key", "Shift_L", "Tab", "Tab", "Tab"} + then);
}

TEST(ProgramE2E, AnEndCorrectedOnOneComputerShowsOnTheOtherWhereADeleteIsUndone) {
    LocalBackend backend;
    Computer first(backend);
    Computer second(backend);
    // Day/month/year hours:minutes, whatever the machine's locale: End reaches the minutes.
    for (Computer* computer : {&first, &second}) {
        computer->setEnvironmentVariable("LC_ALL", "en_GB.UTF-8");
        computer->start();
        computer->signIn();
    }
    ASSERT_TRUE(waitUntil([&] { return recentSeconds(second.program()) > 0; }));
    const int64_t before = recentSeconds(second.program());
    const int64_t planning = backend.described("Planning", true);
    const auto edited = [&] {
        return backend.entries(
            "json_extract(row, '$.end_src') = 'edit' AND "
            "json_extract(row, '$.end_at') LIKE '%:01:00.000Z'");
    };

    // The newest entry (yesterday's, ending on the hour) ends a minute later: Enter opens it,
    // three Tabs reach its end, End its minutes, Up adds one, Enter saves.
    keysToTheFirstEntry(first, {"Return"});
    xdotool({"key", "Tab", "Tab", "Tab", "End", "Up", "Return"});
    ASSERT_TRUE(waitUntil([&] { return edited() == 1; }))
        << first.program().lines().join(u'\n').toStdString();
    EXPECT_TRUE(waitUntil([&] { return recentSeconds(first.program()) == before + 60; }));

    // Opening the window again syncs.
    second.closeWindow();
    second.launchAgain({});
    ASSERT_TRUE(waitUntil([&] { return recentSeconds(second.program()) == before + 60; }))
        << second.program().lines().join(u'\n').toStdString();

    keysToTheFirstEntry(second, {"Delete"});
    ASSERT_TRUE(waitUntil([&] { return edited() == 0; }))
        << second.program().lines().join(u'\n').toStdString();
    xdotool({"key", "ctrl+z"});
    ASSERT_TRUE(waitUntil([&] { return edited() == 1; }))
        << second.program().lines().join(u'\n').toStdString();
    EXPECT_TRUE(waitUntil([&] { return recentSeconds(second.program()) == before + 60; }));
    // The first computer, which saw the delete or not, ends with the entry back.
    first.closeWindow();
    first.launchAgain({});
    EXPECT_TRUE(waitUntil([&] { return recentSeconds(first.program()) == before + 60; }));
    EXPECT_EQ(backend.described("Planning", true), planning) << "the entry back once, no copy more";
}

// After a sign-in, the same browser on the link page: a link without its nonce, a wrong
// password and the finished sign-in's own link are each turned away with what went wrong.
TEST(BrowserE2E, TheLinkPageTurnsAwayAnIncompleteLinkAWrongPasswordAndAUsedLink) {
    LocalBackend backend;
    Computer computer(backend);
    computer.start();
    computer.signIn();

    struct Case {
        const char* name;
        QString page;
        QString password;
        bool saysIncompleteAtOnce;
        QString answer;
    };
    const Case cases[] = {
        {"missing nonce", backend.url() + "link", backend.password(), true,
         "This sign-in link is incomplete."},
        {"wrong password", backend.url() + "link#nonce=another&client=desktop", "not-the-password",
         false, "That e-mail and password do not match."},
        {"used link", computer.linkPage, backend.password(), false,
         "This sign-in link was already used."},
    };
    Browser& web = computer.browser();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(web.open(c.page));
        EXPECT_EQ(web.evaluate("!document.getElementById('missing').hidden").toBool(),
                  c.saysIncompleteAtOnce);
        web.type("#email", "demo@orvanta.test");
        web.type("#password", c.password);
        web.pressEnter();
        ASSERT_TRUE(web.waitForLoad());
        EXPECT_TRUE(web.pageText().contains(c.answer)) << web.pageText().toStdString();
    }
    // Only the sign-in's own link reached the program.
    EXPECT_EQ(computer.program().countLines("orvanta-trace: deep-link://new-url"), 1);
}

TEST(BrowserE2E, AnAccountMadeOnTheSignUpPageSignsInTheProgram) {
    LocalBackend backend;
    Computer computer(backend);
    computer.start();
    Browser& web = computer.browser();
    ASSERT_TRUE(web.error().isEmpty()) << web.error().toStdString();
    ASSERT_TRUE(web.open(backend.url() + "signup"));
    web.type("#name", "Ada");
    web.type("#email", "ada@orvanta.test");
    web.type("#password", "a long password");
    web.pressEnter();
    ASSERT_TRUE(web.waitForLoad());
    EXPECT_TRUE(web.pageText().contains("ada@orvanta.test can now sign in"))
        << web.pageText().toStdString();
    computer.signIn("ada@orvanta.test", "a long password");
}

// The pages in the program's colours and fonts, as the browser draws them for a desktop that
// prefers light or dark; each is photographed beside the program's own screenshots.
TEST(BrowserE2E, TheLinkAndSignUpPagesTakeTheProgramsLookInLightAndDark) {
    LocalBackend backend;
    TestHome home;
    Browser web(home.environment());
    ASSERT_TRUE(web.error().isEmpty()) << web.error().toStdString();
    struct Scheme {
        const char* name;
        const char* background;
        const char* text;
    };
    const Scheme schemes[] = {{"light", "rgb(239, 237, 232)", "rgb(31, 33, 36)"},
                              {"dark", "rgb(20, 21, 23)", "rgb(236, 234, 228)"}};
    const std::pair<const char*, const char*> pages[] = {{"link", "link#nonce=n&client=desktop"},
                                                         {"signup", "signup"}};
    const bool haveFonts = QFile::exists(ORVANTA_FONTS_DIR "/IBMPlexSans_400Regular.ttf") &&
                           QFile::exists(ORVANTA_FONTS_DIR "/IBMPlexSans_600SemiBold.ttf");
    for (const Scheme& scheme : schemes) {
        web.setColorScheme(scheme.name);
        for (const auto& [name, path] : pages) {
            SCOPED_TRACE(std::string(name) + " " + scheme.name);
            ASSERT_TRUE(web.open(backend.url() + path));
            EXPECT_EQ(web.evaluate("getComputedStyle(document.body).backgroundColor").toString(),
                      scheme.background);
            EXPECT_EQ(web.evaluate("getComputedStyle(document.body).color").toString(),
                      scheme.text);
            EXPECT_EQ(web.evaluate("getComputedStyle(document.querySelector('button'))"
                                   ".backgroundColor")
                          .toString(),
                      "rgb(255, 197, 49)");
            if (haveFonts) {
                EXPECT_EQ(web.evaluate("document.fonts.ready.then(() => [...document.fonts]"
                                       ".filter(f => f.status === 'loaded').map(f => f.weight)"
                                       ".sort().join(' '))")
                              .toString(),
                          "400 600");
            }
            EXPECT_TRUE(web.screenshot(
                QString(ORVANTA_SCREENSHOTS_DIR "/web-%1-%2.png").arg(name, scheme.name)));
        }
    }
}

}  // namespace
}  // namespace orvanta::e2e

// The whole program against the local backend: browser sign-in through the link page, then the
// hotkey starting and stopping a timer, confirmed by notifications, the tray and the backend.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

#include "e2e/fake_notifications.h"
#include "e2e/shell_process.h"
#include "e2e/waiting.h"
#include "e2e/x11_probe.h"
#include "support/process_events_until.h"
#include "sync/sqlite.h"

namespace orvanta::e2e {
namespace {

using orvanta::testing::processEventsUntil;

// orvanta-devserver on a free port over a data folder of its own, with the demo account.
class LocalBackend {
public:
    LocalBackend() {
        admin({"admin", "--data", folder_.path(), "seed-demo"});
        endWithTheTests(server_);
        server_.start(ORVANTA_DEVSERVER_BINARY, {"serve", "--data", folder_.path(), "--port", "0"});
        if (!server_.waitForReadyRead(kWaitMs)) return;
        const QString line = QString::fromUtf8(server_.readLine()).trimmed();
        url_ = line.section(u' ', 1) + u'/';
    }
    ~LocalBackend() {
        server_.kill();
        server_.waitForFinished();
    }

    const QString& url() const { return url_; }
    QString password() const {
        QFile file(folder_.filePath("demo-password"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed()
                                              : QString();
    }
    // Live entries without an end, as the backend holds them.
    int64_t runningEntries() const {
        sync::sqlite::Database db(folder_.filePath("devserver.sqlite3").toStdString());
        auto count = db.prepare(
            "SELECT count(*) FROM rows WHERE t = 'time_entries' AND "
            "json_extract(row, '$.end_at') IS NULL AND json_extract(row, '$.deleted_at') IS NULL");
        count.step();
        const int64_t n = count.integer(0);
        count.reset();
        return n;
    }

private:
    void admin(const QStringList& arguments) {
        QProcess process;
        process.start(ORVANTA_DEVSERVER_BINARY, arguments);
        ASSERT_TRUE(process.waitForFinished(kWaitMs));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    QTemporaryDir folder_;
    QProcess server_;
    QString url_;
};

// What the browser does on the link page: the user signs in there and the page hands back
// the program's link.
QString confirmLink(const QString& backend, const QString& page, const QString& password) {
    const QUrlQuery fragment(QUrl(page).fragment());
    QUrlQuery form;
    form.addQueryItem("email", "demo@orvanta.test");
    form.addQueryItem("password", password);
    form.addQueryItem("nonce", fragment.queryItemValue("nonce", QUrl::FullyDecoded));
    form.addQueryItem("client", fragment.queryItemValue("client", QUrl::FullyDecoded));
    QNetworkAccessManager network;
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(QUrl(backend + "link"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply* reply = network.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QString location = QString::fromUtf8(reply->rawHeader("Location"));
    reply->deleteLater();
    return location;
}

TEST(ProgramE2E, SignsInThroughTheBrowserAndTheHotkeyTracksTime) {
    LocalBackend backend;
    ASSERT_FALSE(backend.url().isEmpty()) << "the local backend did not start";
    FakeNotifications notifications({"body"});
    ASSERT_TRUE(notifications.registered());

    // The browser: a stand-in for xdg-open that notes the address it is given.
    TestHome home;
    const QString opened = home.home() + "/opened-urls";
    const QString bin = home.home() + "/bin";
    QDir().mkpath(bin);
    QFile browser(bin + "/xdg-open");
    ASSERT_TRUE(browser.open(QIODevice::WriteOnly));
    browser.write(QString("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(opened).toUtf8());
    browser.close();
    browser.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    ShellProcess program(home);
    program.setEnvironmentVariable("ORVANTA_BACKEND_URL", backend.url());
    program.setEnvironmentVariable("ORVANTA_WEB_APP_URL", backend.url());
    program.setEnvironmentVariable("PATH", bin + ":" + qEnvironmentVariable("PATH"));
    program.start({});
    ASSERT_TRUE(program.waitForLines("orvanta-trace: snapshot signed_out"));

    // Sign in from the window with the keyboard, as a user without a mouse would.
    X11Probe probe;
    std::optional<WindowId> window;
    ASSERT_TRUE(waitUntil([&] {
        window = probe.topLevelWindow(program.pid(), "Orvanta");
        return window.has_value();
    }));
    ASSERT_TRUE(waitUntil([&] { return probe.isViewable(*window); }));
    xdotool({"windowfocus", "--sync", QString::number(*window), "key", "space"});
    QString page;
    ASSERT_TRUE(waitUntil([&] {
        QFile file(opened);
        if (file.open(QIODevice::ReadOnly)) page = QString::fromUtf8(file.readLine()).trimmed();
        return !page.isEmpty();
    }));
    ASSERT_TRUE(page.startsWith(backend.url() + "link#")) << page.toStdString();
    const QString link = confirmLink(backend.url(), page, backend.password());
    ASSERT_TRUE(link.startsWith("orvanta://link?code=")) << link.toStdString();

    // The browser hands the link to a second launch, which passes it to the running program.
    ShellProcess second(home);
    second.setEnvironmentVariable("ORVANTA_BACKEND_URL", backend.url());
    second.start({link});
    EXPECT_TRUE(second.waitForExit(0));
    ASSERT_TRUE(program.waitForLines("orvanta-trace: snapshot signed_in"));
    EXPECT_FALSE(program.lines().filter("orvanta-trace: snapshot signed_in - ").size() > 0)
        << "signed in without the demo workspace";

    // The hotkey starts a timer: a notification, the tray, and the backend within 3 s.
    xdotool({"key", "ctrl+alt+shift+s"});
    ASSERT_TRUE(processEventsUntil([&] { return !notifications.received().isEmpty(); }));
    EXPECT_EQ(notifications.received()[0].summary, "Orvanta");
    EXPECT_EQ(notifications.received()[0].body, "Timer started.");
    EXPECT_TRUE(program.waitForLines(" running"));
    EXPECT_TRUE(
        program.waitForLines(QString::fromUtf8("orvanta-trace: tray-tooltip Orvanta \u00B7 0:00")));
    EXPECT_TRUE(waitUntil([&] { return backend.runningEntries() == 1; }, 3000));

    xdotool({"key", "ctrl+alt+shift+s"});
    ASSERT_TRUE(processEventsUntil([&] { return notifications.received().size() == 2; }));
    EXPECT_EQ(notifications.received()[1].body, "Timer stopped.");
    EXPECT_TRUE(waitUntil([&] { return backend.runningEntries() == 0; }, 3000));
}

}  // namespace
}  // namespace orvanta::e2e

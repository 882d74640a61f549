#include "e2e/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "e2e/waiting.h"

namespace orvanta::e2e {

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 640;

// What the browser keeps of a user's choice to let an origin open a scheme's links.
bool allowHandOver(const QString& profile, const QString& origin) {
    const QJsonObject preferences{
        {"protocol_handler", QJsonObject{{"allowed_origin_protocol_pairs",
                                          QJsonObject{{origin, QJsonObject{{"orvanta", true}}}}}}}};
    QDir().mkpath(profile + "/Default");
    QFile file(profile + "/Default/Preferences");
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(preferences).toJson()) > 0;
}

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Browser::Browser(const QProcessEnvironment& environment, const QString& handOverOrigin) {
    if (QStandardPaths::findExecutable("chromium").isEmpty()) {
        error_ = "chromium is not installed (scripts/bootstrap installs it)";
        return;
    }
    if (!handOverOrigin.isEmpty() && !allowHandOver(profile_.path(), handOverOrigin)) {
        error_ = "cannot write the browser's preferences";
        return;
    }
    int toBrowser[2];
    int fromBrowser[2];
    if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) {
        error_ = "cannot make the DevTools pipes";
        return;
    }
    toBrowser_ = toBrowser[1];
    fromBrowser_ = fromBrowser[0];
    const int browserReads = toBrowser[0];
    const int browserWrites = fromBrowser[1];
    process_.setChildProcessModifier([browserReads, browserWrites] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Moved clear of 3 and 4 first: either end may sit there already.
        const int reads = ::fcntl(browserReads, F_DUPFD, 10);
        const int writes = ::fcntl(browserWrites, F_DUPFD, 10);
        ::dup2(reads, 3);
        ::dup2(writes, 4);
        ::close(reads);
        ::close(writes);
    });
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(profile_.filePath("output.log"));
    QStringList arguments = {
        "--headless",     "--remote-debugging-pipe",    "--user-data-dir=" + profile_.path(),
        "--no-first-run", "--no-default-browser-check", "about:blank"};
    // Chromium will not start its sandbox as root, which CI runs as.
    if (::geteuid() == 0) arguments.prepend("--no-sandbox");
    process_.start("chromium", arguments);
    const bool started = process_.waitForStarted(kWaitMs);
    ::close(browserReads);
    ::close(browserWrites);
    if (!started) {
        error_ = "chromium did not start: " + process_.errorString();
        return;
    }

    const QString target =
        call("Target.createTarget", {{"url", "about:blank"}}).value("targetId").toString();
    session_ = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})
                   .value("sessionId")
                   .toString();
    if (session_.isEmpty()) {
        QFile log(profile_.filePath("output.log"));
        log.open(QIODevice::ReadOnly);
        error_ = "no page to drive; the browser said:\n" + QString::fromUtf8(log.readAll());
        return;
    }
    call("Page.enable");
    call("Network.enable");
    call("Emulation.setDeviceMetricsOverride",
         {{"width", kWidth}, {"height", kHeight}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

Browser::~Browser() {
    if (process_.state() != QProcess::NotRunning) {
        session_.clear();
        const int id = ++lastId_;
        const QByteArray message =
            QJsonDocument(QJsonObject{{"id", id}, {"method", "Browser.close"}})
                .toJson(QJsonDocument::Compact) +
            '\0';
        if (::write(toBrowser_, message.constData(), size_t(message.size())) < 0 ||
            !process_.waitForFinished(kWaitMs)) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }
    closeIfOpen(toBrowser_);
    closeIfOpen(fromBrowser_);
}

QJsonObject Browser::call(const QString& method, const QJsonObject& params) {
    const int id = ++lastId_;
    QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
    if (!session_.isEmpty()) message.insert("sessionId", session_);
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t written =
            ::write(toBrowser_, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            ADD_FAILURE() << method.toStdString() << ": the browser is gone";
            return {};
        }
        sent += written;
    }
    const QDeadlineTimer deadline(kWaitMs);
    while (const std::optional<QJsonObject> answer = receive(int(deadline.remainingTime()))) {
        if (answer->value("id").toInt() != id) {
            events_.push_back(*answer);
            continue;
        }
        if (answer->contains("error")) {
            ADD_FAILURE() << method.toStdString() << ": "
                          << QJsonDocument(answer->value("error").toObject())
                                 .toJson(QJsonDocument::Compact)
                                 .toStdString();
        }
        return answer->value("result").toObject();
    }
    ADD_FAILURE() << method.toStdString() << ": no answer";
    return {};
}

std::optional<QJsonObject> Browser::receive(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype end;
    while ((end = received_.indexOf('\0')) < 0) {
        pollfd readable{fromBrowser_, POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[65536];
        const ssize_t n = ::read(fromBrowser_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        received_.append(buffer, n);
    }
    const QJsonObject message = QJsonDocument::fromJson(received_.left(end)).object();
    received_.remove(0, end + 1);
    return message;
}

std::optional<QJsonObject> Browser::waitForEvent(
    const QString& method, const std::function<bool(const QJsonObject&)>& match) {
    const auto matches = [&](const QJsonObject& event) {
        return event.value("method").toString() == method &&
               match(event.value("params").toObject());
    };
    while (!events_.empty()) {
        const QJsonObject event = events_.front();
        events_.pop_front();
        if (matches(event)) return event;
    }
    const QDeadlineTimer deadline(kWaitMs);
    while (const std::optional<QJsonObject> event = receive(int(deadline.remainingTime()))) {
        if (matches(*event)) return event;
    }
    return std::nullopt;
}

bool Browser::open(const QString& url) {
    // By way of a blank page: an address that differs from the page's only in its fragment
    // would not load the page again.
    for (const QString& address : {QStringLiteral("about:blank"), url}) {
        events_.clear();
        call("Page.navigate", {{"url", address}});
        if (!waitForLoad()) return false;
    }
    return true;
}

QJsonValue Browser::evaluate(const QString& expression) {
    const QJsonObject result =
        call("Runtime.evaluate",
             {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
    return result.value("result").toObject().value("value");
}

void Browser::type(const QString& selector, const QString& text) {
    const QJsonValue focused =
        evaluate(QString("(() => { const e = document.querySelector('%1'); e.focus(); "
                         "return document.activeElement === e; })()")
                     .arg(selector));
    EXPECT_TRUE(focused.toBool()) << selector.toStdString();
    call("Input.insertText", {{"text", text}});
}

void Browser::pressEnter() {
    events_.clear();
    for (const char* type : {"keyDown", "keyUp"}) {
        call("Input.dispatchKeyEvent", {{"type", type},
                                        {"key", "Enter"},
                                        {"code", "Enter"},
                                        {"windowsVirtualKeyCode", 13},
                                        {"text", "\r"}});
    }
}

bool Browser::waitForLoad() {
    return waitForEvent("Page.loadEventFired", [](const QJsonObject&) { return true; }).has_value();
}

QString Browser::waitForRequest(const QString& prefix) {
    const std::optional<QJsonObject> request =
        waitForEvent("Network.requestWillBeSent", [&](const QJsonObject& params) {
            return params.value("request").toObject().value("url").toString().startsWith(prefix);
        });
    return request ? request->value("params")
                         .toObject()
                         .value("request")
                         .toObject()
                         .value("url")
                         .toString()
                   : QString();
}

QString Browser::pageText() {
    return evaluate("document.body.innerText").toString();
}

void Browser::setColorScheme(const QString& scheme) {
    call("Emulation.setEmulatedMedia",
         {{"features",
           QJsonArray{QJsonObject{{"name", "prefers-color-scheme"}, {"value", scheme}}}}});
}

bool Browser::screenshot(const QString& path) {
    evaluate("document.fonts.ready.then(() => true)");
    const QByteArray png = QByteArray::fromBase64(
        call("Page.captureScreenshot", {{"format", "png"}}).value("data").toString().toLatin1());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return !png.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
}

}  // namespace orvanta::e2e

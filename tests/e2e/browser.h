#pragma once

// Debian's Chromium, headless, driven over the DevTools protocol on a pipe (the browser reads
// its file descriptor 3 and writes 4, one JSON message after another, each ended by a NUL): one
// page, which the tests load, type into, read and photograph.

#include <deque>
#include <functional>
#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace orvanta::e2e {

class Browser {
public:
    // `environment` is the browser's, and so that of the xdg-open it runs for links of other
    // schemes. Pages from `handOverOrigin` hand orvanta:// links on without asking, as after a
    // user ticked "Always allow"; headless, the browser cannot ask.
    explicit Browser(const QProcessEnvironment& environment, const QString& handOverOrigin = {});
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Empty once the browser is up and its page ready; otherwise why not.
    const QString& error() const { return error_; }

    // Loads `url` and waits for its load event.
    bool open(const QString& url);
    // The expression's value, a promise's once it settles.
    QJsonValue evaluate(const QString& expression);
    // Focuses the element `selector` names and types `text` into it.
    void type(const QString& selector, const QString& text);
    // Presses Enter where the focus is, as a user sends a form.
    void pressEnter();
    // Waits for the load event of a page loaded since the last open or key press.
    bool waitForLoad();
    // The address of the first request since the last open or key press that starts with
    // `prefix`, once it is made; empty when none is.
    QString waitForRequest(const QString& prefix);
    QString pageText();

    // "light" or "dark", as the desktop would ask through prefers-color-scheme.
    void setColorScheme(const QString& scheme);
    // A PNG of the page once its fonts are ready.
    bool screenshot(const QString& path);

private:
    // The call's result; a failed call fails the test.
    QJsonObject call(const QString& method, const QJsonObject& params = {});
    // The next message, or nothing when none came in time.
    std::optional<QJsonObject> receive(int timeoutMs);
    std::optional<QJsonObject> waitForEvent(const QString& method,
                                            const std::function<bool(const QJsonObject&)>& match);

    QTemporaryDir profile_;
    QProcess process_;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    QByteArray received_;
    std::deque<QJsonObject> events_;
    int lastId_ = 0;
    QString session_;
    QString error_;
};

}  // namespace orvanta::e2e

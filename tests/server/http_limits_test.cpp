// What the backend's HTTP front holds against clients that send too much, too slowly, too many
// times at once, under another site's name or from another site's page.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTcpSocket>

#include "server_fixture.h"
#include "support/process_events_until.h"

namespace orvanta::devserver {
namespace {

using namespace testing;
using orvanta::testing::processEventsUntil;

// A client that writes raw bytes and reads whatever comes back, until the server closes.
class RawClient {
public:
    explicit RawClient(quint16 port) {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        QObject::connect(&socket_, &QTcpSocket::readyRead,
                         [this] { received_ += socket_.readAll(); });
        QObject::connect(&socket_, &QTcpSocket::connected, [this] { connected_ = true; });
        QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
        processEventsUntil([this] { return connected_; });
    }

    // False once the server has stopped taking bytes.
    bool send(const QByteArray& bytes) {
        if (closed_ || socket_.state() != QAbstractSocket::ConnectedState) return false;
        socket_.write(bytes);
        return socket_.waitForBytesWritten(1000) || socket_.bytesToWrite() == 0;
    }

    bool waitUntilClosed() {
        return processEventsUntil([this] { return closed_; });
    }
    // The first answer's status, waiting for it; 0 when none came.
    int status() {
        processEventsUntil([this] { return received_.contains("\r\n\r\n") || closed_; });
        const QList<QByteArray> line = received_.left(received_.indexOf("\r\n")).split(' ');
        return line.size() >= 2 ? line[1].toInt() : 0;
    }
    const QByteArray& received() const { return received_; }
    bool closed() const { return closed_; }

private:
    QTcpSocket socket_;
    QByteArray received_;
    bool connected_ = false;
    bool closed_ = false;
};

class SecurityHttpFront : public ServerTest {
protected:
    QByteArray hostHeader() const { return "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n"; }

    QByteArray post(const QByteArray& path, const QByteArray& headers) const {
        return "POST " + path + " HTTP/1.1\r\n" + hostHeader() + "apikey: " + kKey + "\r\n" +
               headers + "\r\n";
    }

    void fireAllTimers() {
        while (timers->fireNext()) {
        }
        QCoreApplication::processEvents();
    }
};

// A body is refused from its declared length, or as soon as its chunks pass the route's limit:
// the server never holds more of it than the route takes.
TEST_F(SecurityHttpFront, BodiesAreRefusedBeforeTheyAreRead) {
    struct Case {
        const char* name;
        QByteArray path;
        qsizetype declared;
        QByteArray code;  // of the JSON answer, where the route speaks JSON
    };
    const Case declared[] = {
        {"50 MB to the link page", "/link", 50 * 1024 * 1024, {}},
        {"a form past a few KB", "/signup", 5000, {}},
        {"a procedure past its limit", "/rest/v1/rpc/sync_pull", 1000001, "PT413"},
        {"a sign-in past its limit", "/auth/v1/token?grant_type=password", 64 * 1024, {}},
    };
    for (const Case& c : declared) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        ASSERT_TRUE(client.send(
            post(c.path, "Content-Length: " + QByteArray::number(c.declared) + "\r\n")));
        EXPECT_EQ(client.status(), 413);
        if (!c.code.isEmpty()) {
            EXPECT_TRUE(client.received().contains(c.code));
        }
        EXPECT_TRUE(client.waitUntilClosed());
    }

    RawClient chunked(port);
    ASSERT_TRUE(chunked.send(post("/link", "Transfer-Encoding: chunked\r\n")));
    const QByteArray chunk = "400\r\n" + QByteArray(0x400, 'a') + "\r\n";
    int sent = 0;
    while (sent < 64 && !chunked.received().contains("\r\n\r\n")) {
        if (!chunked.send(chunk)) break;
        ++sent;
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(chunked.status(), 413);
    EXPECT_LE(sent, 8) << "the answer came only after " << sent << " KB";
    EXPECT_TRUE(chunked.waitUntilClosed());

    // A body within the limit still arrives, chunked or not.
    RawClient withinLimit(port);
    const QByteArray form = "email=a%40b.test&password=x&nonce=n";
    ASSERT_TRUE(withinLimit.send(post("/link", "Transfer-Encoding: chunked\r\n") +
                                 QByteArray::number(form.size(), 16) + "\r\n" + form +
                                 "\r\n0\r\n\r\n"));
    EXPECT_EQ(withinLimit.status(), 401);
}

TEST_F(SecurityHttpFront, IdleAndSlowConnectionsAreClosed) {
    struct Case {
        const char* name;
        QByteArray sent;
        int status;  // 0: closed without an answer
    };
    const Case cases[] = {
        {"connects and says nothing", {}, 0},
        {"half a head", "GET / HTTP/1.1\r\nHo", 408},
        {"a head and part of its body", post("/link", "Content-Length: 100\r\n") + "email=", 408},
        {"kept open after an answer", "GET / HTTP/1.1\r\n" + hostHeader() + "\r\n", 200},
    };
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const Case& c : cases) {
        clients.push_back(std::make_unique<RawClient>(port));
        if (!c.sent.isEmpty()) {
            ASSERT_TRUE(clients.back()->send(c.sent));
        }
    }
    ASSERT_TRUE(processEventsUntil([&] {
        return server->connectionCount() == static_cast<int>(std::size(cases)) &&
               clients.back()->received().contains("</html>");
    }));
    fireAllTimers();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(clients[i]->waitUntilClosed());
        EXPECT_EQ(clients[i]->status(), cases[i].status);
    }
    EXPECT_TRUE(processEventsUntil([&] { return server->connectionCount() == 0; }));
}

// At the cap, the connection that has waited longest for a request gives way to a new one;
// only when every connection is busy with a request is a new one turned away.
TEST_F(SecurityHttpFront, ConnectionsAreCappedWithoutIdleOnesKeepingOthersOut) {
    server.reset();
    serverOptions.limits.maxConnections = 3;
    restartServer();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(processEventsUntil([&] { return server->connectionCount() == i + 1; }));
    }

    RawClient newcomer(port);
    ASSERT_TRUE(newcomer.send("GET / HTTP/1.1\r\n" + hostHeader() + "\r\n"));
    EXPECT_EQ(newcomer.status(), 200);
    EXPECT_TRUE(clients.front()->waitUntilClosed()) << "the longest idle was kept";
    EXPECT_FALSE(clients.back()->closed());
    EXPECT_EQ(server->connectionCount(), 3);

    // Every connection in the middle of a request: nothing can give way.
    clients.erase(clients.begin());
    for (auto& client : clients) ASSERT_TRUE(client->send("GET / HTTP/1.1\r\nHo"));
    ASSERT_TRUE(newcomer.send("GET / HTTP/1.1\r\nHo"));
    QCoreApplication::processEvents();
    RawClient overCap(port);
    EXPECT_EQ(overCap.status(), 503);
    EXPECT_TRUE(overCap.waitUntilClosed());
}

// A page of another site that resolves its own name to this machine (DNS rebinding) names that
// site in Host; so does a request meant for another server.
TEST_F(SecurityHttpFront, OnlyTheServersOwnHostNamesAreAnswered) {
    const QByteArray own = QByteArray::number(port);
    struct Case {
        QByteArray hostLines;
        int status;
    };
    const Case cases[] = {
        {"Host: 127.0.0.1:" + own + "\r\n", 200},
        {"Host: LOCALHOST:" + own + "\r\n", 200},
        {"Host: evil.example:" + own + "\r\n", 421},
        {"Host: 127.0.0.1\r\n", 421},
        {"Host: 127.0.0.1:1" + own + "\r\n", 421},
        {{}, 400},
        {"Host: 127.0.0.1:" + own + "\r\nHost: evil.example\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostLines.toStdString());
        RawClient client(port);
        ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n" + c.hostLines + "\r\n"));
        EXPECT_EQ(client.status(), c.status);
    }
}

TEST_F(SecurityHttpFront, PagesAllowOnlyTheirOwnScriptsAndForms) {
    RawClient page(port);
    ASSERT_TRUE(page.send("GET /link HTTP/1.1\r\n" + hostHeader() + "Connection: close\r\n\r\n"));
    ASSERT_TRUE(page.waitUntilClosed());
    const QByteArray answer = page.received();
    for (const char* header : {"X-Content-Type-Options: nosniff", "X-Frame-Options: DENY",
                               "Referrer-Policy: no-referrer", "Cache-Control: no-store"}) {
        EXPECT_TRUE(answer.contains(header)) << header;
    }
    const QRegularExpression policyLine("Content-Security-Policy: ([^\r]*)");
    const QString policy = policyLine.match(QString::fromUtf8(answer)).captured(1);
    EXPECT_TRUE(policy.contains("default-src 'none'"));
    EXPECT_TRUE(policy.contains("form-action 'self'"));
    EXPECT_TRUE(policy.contains("font-src 'self'"));
    EXPECT_TRUE(policy.contains("frame-ancestors 'none'"));
    EXPECT_FALSE(policy.contains("unsafe-inline"));
    // Each inline script and style of the page is allowed by its hash, and by nothing broader.
    const QRegularExpression inlineCode("<(script|style)>(.*?)</\\1>");
    int checked = 0;
    for (const auto& match : inlineCode.globalMatch(QString::fromUtf8(answer))) {
        const QByteArray hash =
            QCryptographicHash::hash(match.captured(2).toUtf8(), QCryptographicHash::Sha256)
                .toBase64();
        EXPECT_TRUE(policy.contains("'sha256-" + hash + "'")) << match.captured(1).toStdString();
        ++checked;
    }
    EXPECT_EQ(checked, 2);

    // The API's answers carry the same headers.
    RawClient api(port);
    ASSERT_TRUE(api.send("GET /auth/v1/user HTTP/1.1\r\n" + hostHeader() + "\r\n"));
    EXPECT_EQ(api.status(), 401);
    EXPECT_TRUE(api.received().contains("X-Content-Type-Options: nosniff"));

    // A form posted from another site's page is refused before its password is checked.
    addUser("ann@orvanta.test");
    const QByteArray form = "nonce=n&email=ann%40orvanta.test&password=password-1";
    struct Case {
        QByteArray headers;
        int status;
    };
    const Case cases[] = {
        {"Origin: http://evil.example\r\n", 403},
        {"Origin: null\r\n", 403},
        {"Sec-Fetch-Site: cross-site\r\n", 403},
        {"Origin: null\r\nSec-Fetch-Site: same-site\r\n", 403},
        {"Origin: null\r\nSec-Fetch-Site: none\r\n", 403},
        // What a browser sends from the page itself, whose policy hides the referrer.
        {"Origin: null\r\nSec-Fetch-Site: same-origin\r\n", 303},
        {"Origin: http://127.0.0.1:" + QByteArray::number(port) +
             "\r\nSec-Fetch-Site: same-origin\r\n",
         303},
        {{}, 303},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers.toStdString());
        RawClient client(port);
        ASSERT_TRUE(client.send(post("/link", "Content-Length: " + QByteArray::number(form.size()) +
                                                  "\r\n" + c.headers) +
                                form));
        EXPECT_EQ(client.status(), c.status);
    }
}

}  // namespace
}  // namespace orvanta::devserver

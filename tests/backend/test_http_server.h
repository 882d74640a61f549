#pragma once

// A scripted HTTP/1.1 server on a loopback port: records each request and answers with the next
// scripted reply, or drops the connection without an answer.

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <deque>
#include <map>
#include <vector>

namespace orvanta::backend::testing {

class TestHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        std::map<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        bool drop = false;  // close the connection without answering
    };

    TestHttpServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    }

    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()));
    }

    std::deque<Reply> replies;
    std::vector<Request> requests;
    bool keepAlive = false;  // answers leave the connection open for the next request

    // Whether a request reaches an open connection within `ms` while this thread blocks: no
    // event loop runs meanwhile, so only a request the client has sent already arrives.
    bool receivesWithoutEventLoop(int ms) {
        for (const QPointer<QTcpSocket>& socket : open_) {
            if (socket && socket->state() == QAbstractSocket::ConnectedState &&
                socket->waitForReadyRead(ms)) {
                return true;
            }
        }
        return false;
    }

private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            open_.emplace_back(socket);
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                if (auto request = parse(*buffer)) {
                    buffer->clear();
                    answer(socket, std::move(*request));
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    static std::optional<Request> parse(const QByteArray& data) {
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0) return std::nullopt;
        Request request;
        const QList<QByteArray> lines = data.left(end).split('\n');
        const QList<QByteArray> first = lines.front().trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers[lines[i].left(colon).trimmed().toLower()] =
                    lines[i].mid(colon + 1).trimmed();
            }
        }
        const qsizetype length = request.headers["content-length"].toLongLong();
        if (data.size() < end + 4 + length) return std::nullopt;
        request.body = data.mid(end + 4, length);
        return request;
    }

    void answer(QTcpSocket* socket, Request request) {
        requests.push_back(std::move(request));
        Reply reply = replies.empty() ? Reply{} : replies.front();
        if (!replies.empty()) replies.pop_front();
        if (reply.drop) {
            socket->abort();
            return;
        }
        QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) +
                              " Status\r\n"
                              "Content-Type: application/json\r\nConnection: " +
                              (keepAlive ? "keep-alive" : "close") +
                              "\r\n"
                              "Content-Length: " +
                              QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body;
        socket->write(response);
        if (!keepAlive) socket->disconnectFromHost();
    }

    QTcpServer server_;
    std::vector<QPointer<QTcpSocket>> open_;
};

}  // namespace orvanta::backend::testing

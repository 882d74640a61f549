#pragma once

// The backend's HTTP/1.1 front: each route says how large a body it takes, and a request is
// refused from its head when it declares more, or stopped as soon as a chunked body grows past
// it, before the body is buffered. Connections that stay idle or send slowly are closed, their
// number is capped below the process's file limit, and only requests addressed to one of the
// server's own host names are answered.

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/timers.h"
#include "http_request_reader.h"

class QTcpServer;

namespace orvanta::devserver::http {

struct Response {
    int status = 200;
    QByteArray body;
    std::vector<Header> headers;
};

class Connection;

// Answers one request, at once or later. The connection may be gone by then: the answer is
// dropped.
class Responder {
public:
    explicit Responder(Connection* connection);
    void send(const Response& response);
    // Ends the connection without an answer.
    void abort();

private:
    QPointer<Connection> connection_;
};

struct Limits {
    qsizetype maxHeadBytes = 16 * 1024;
    int maxConnections = 512;        // lowered further when the file limit is lower
    int64_t idleTimeoutMs = 30'000;  // waiting for the next request's first byte
    int64_t headTimeoutMs = 10'000;  // from its first byte to the end of its head
    int64_t bodyTimeoutMs = 30'000;  // from the end of the head to the end of the body
};

class Server {
public:
    using Handler = std::function<void(const Request&, Responder)>;

    Server(Limits limits, std::shared_ptr<base::TimerFacility> timers,
           std::vector<Header> commonHeaders);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // `path` matches exactly; a request of an unknown path is answered 404, of another method
    // 405, and one whose body would pass `maxBodyBytes` with `tooLarge` (its status made 413).
    void route(QByteArray method, QByteArray path, qsizetype maxBodyBytes, Handler handler,
               Response tooLarge = {});

    // Port 0 picks a free one. Answers the port, or 0 on failure. Requests are answered when
    // their Host names this address or, on loopback, "localhost", with the port, or is one of
    // `publicHosts` (the names a proxy in front passes on, "sync.example.com").
    quint16 listen(const QHostAddress& address, quint16 port,
                   const std::vector<QByteArray>& publicHosts = {});

    int connectionCount() const;

private:
    friend class Connection;
    struct Route;
    class Listener;

    // The route of a request from its head, or the status it is refused with.
    const Route* routeOf(const Request& head, int* refusal) const;
    bool servesHost(const QByteArray& host) const;
    void accept(qintptr descriptor);

    Limits limits_;
    std::shared_ptr<base::TimerFacility> timers_;
    std::vector<Header> commonHeaders_;
    std::vector<Route> routes_;
    std::vector<QByteArray> hosts_;
    std::unique_ptr<Listener> listener_;
    int connections_ = 0;
    uint64_t idleSerial_ = 0;  // orders connections by when they began to wait
};

}  // namespace orvanta::devserver::http

#include "http_server.h"

#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/socket.h>
#endif

#include "server_log.h"

namespace orvanta::devserver::http {

namespace {

// Read from a socket at most this much at a time; Qt's own buffer is capped at it too, so a
// request that is not being read holds no more than this in memory.
constexpr qsizetype kReadChunk = 64 * 1024;
// How long a refused request's remaining body is read past after the answer, so that closing
// on unread bytes does not reset the connection before the client has read why.
constexpr int64_t kLingerMs = 2000;
// Files the process keeps for itself beyond its connections: the database, the listener, logs.
constexpr int kReservedFiles = 64;

QByteArray reasonOf(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 303:
            return "See Other";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 421:
            return "Misdirected Request";
        case 426:
            return "Upgrade Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Status";
    }
}

QByteArray statusLine(int status) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
}

int fileLimit() {
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    }
#endif
    return 1 << 20;
}

}  // namespace

struct Server::Route {
    QByteArray method;
    QByteArray path;
    qsizetype maxBodyBytes;
    Handler handler;
    Response tooLarge;
};

class Server::Listener : public QTcpServer {
public:
    explicit Listener(Server& server) : server_(server) {}

protected:
    void incomingConnection(qintptr descriptor) override { server_.accept(descriptor); }

private:
    Server& server_;
};

// One client's connection: reads one request at a time, hands it to its route and writes the
// answer, then waits for the next.
class Connection : public QObject {
public:
    Connection(Server& server, QTcpSocket* socket);
    ~Connection() override;

    void send(const Response& response);
    void abort() { socket_->abort(); }
    // Waiting for a request, and since when (in the order connections began to wait).
    bool idle() const {
        return counted_ && phase_ == Phase::reading && reader_.stage() == Stage::idle;
    }
    uint64_t idleSince() const { return idleSince_; }

private:
    enum class Phase { reading, handling, closing };
    using Stage = RequestReader::Stage;

    HeadVerdict judge(const Request& head);
    void readAvailable();
    void dispatch();
    void refuse(const Response& response);
    void write(const Response& response, bool keepAlive);
    void close();
    void endWriting();
    // The connection no longer counts against the cap; the object goes when the loop turns.
    void end();
    void arm(int64_t delayMs);
    void disarm();

    Server& server_;
    QTcpSocket* socket_;
    RequestReader reader_;
    Phase phase_ = Phase::reading;
    const Server::Route* route_ = nullptr;  // of the request being read or answered
    bool keepAlive_ = true;
    base::TimerFacility::Handle timer_ = 0;
    bool counted_ = true;
    uint64_t idleSince_ = 0;
};

Responder::Responder(Connection* connection) : connection_(connection) {}

void Responder::send(const Response& response) {
    if (connection_) connection_->send(response);
}

void Responder::abort() {
    if (connection_) connection_->abort();
}

Connection::Connection(Server& server, QTcpSocket* socket)
    : QObject(socket->parent()),
      server_(server),
      socket_(socket),
      reader_(server.limits_.maxHeadBytes, [this](const Request& head) { return judge(head); }) {
    socket_->setParent(this);
    socket_->setReadBufferSize(kReadChunk);
    ++server_.connections_;
    connect(socket_, &QTcpSocket::readyRead, this, &Connection::readAvailable);
    connect(socket_, &QTcpSocket::disconnected, this, &Connection::end);
    idleSince_ = ++server_.idleSerial_;
    arm(server_.limits_.idleTimeoutMs);
}

Connection::~Connection() {
    disarm();
    if (counted_) --server_.connections_;
}

void Connection::end() {
    disarm();
    if (counted_) --server_.connections_;
    counted_ = false;
    deleteLater();
}

HeadVerdict Connection::judge(const Request& head) {
    route_ = nullptr;
    if (!server_.servesHost(head.host)) return {421, 0};
    int refusal = 0;
    route_ = server_.routeOf(head, &refusal);
    return route_ ? HeadVerdict{0, route_->maxBodyBytes} : HeadVerdict{refusal, 0};
}

void Connection::readAvailable() {
    if (phase_ == Phase::closing) {
        while (socket_->bytesAvailable() > 0) socket_->skip(kReadChunk);
        return;
    }
    if (phase_ == Phase::handling) return;
    do {
        const Stage before = reader_.stage();
        reader_.feed(socket_->read(kReadChunk));
        switch (reader_.stage()) {
            case Stage::idle:
                break;
            case Stage::head:
                if (before == Stage::idle) arm(server_.limits_.headTimeoutMs);
                break;
            case Stage::body:
                if (before != Stage::body) {
                    arm(server_.limits_.bodyTimeoutMs);
                    if (reader_.expectsContinue()) socket_->write(statusLine(100) + "\r\n");
                }
                break;
            case Stage::complete:
                dispatch();
                return;
            case Stage::refused:
                refuse(reader_.refusal() == 413 && route_ ? route_->tooLarge
                                                          : Response{reader_.refusal(), {}, {}});
                return;
        }
    } while (socket_->bytesAvailable() > 0);
}

void Connection::dispatch() {
    disarm();
    phase_ = Phase::handling;
    keepAlive_ = reader_.keepAlive();
    Request request = reader_.take();
    request.remoteAddress = socket_->peerAddress();
    route_->handler(request, Responder(this));
}

void Connection::send(const Response& response) {
    if (phase_ != Phase::handling) return;
    write(response, keepAlive_);
    if (!keepAlive_) {
        close();
        return;
    }
    phase_ = Phase::reading;
    route_ = nullptr;
    idleSince_ = ++server_.idleSerial_;
    arm(server_.limits_.idleTimeoutMs);
    // A pipelined request may be held already; it is read on the next turn of the loop, so that
    // a handler answering at once does not recurse into the next request.
    QMetaObject::invokeMethod(this, &Connection::readAvailable, Qt::QueuedConnection);
}

void Connection::refuse(const Response& response) {
    write(response, false);
    close();
}

void Connection::write(const Response& response, bool keepAlive) {
    QByteArray out = statusLine(response.status);
    auto put = [&](const Header& h) { out += h.name + ": " + h.value + "\r\n"; };
    for (const Header& h : server_.commonHeaders_) put(h);
    for (const Header& h : response.headers) put(h);
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (!keepAlive) out += "Connection: close\r\n";
    out += "\r\n";
    // The body goes as it is: a page of rows is not copied behind the head.
    socket_->write(out);
    socket_->write(response.body);
}

void Connection::close() {
    phase_ = Phase::closing;
    // The connection ends when the client closes it or the time runs out, whichever is first.
    arm(kLingerMs);
    if (socket_->bytesToWrite() == 0) {
        endWriting();
    } else {
        connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
            if (socket_->bytesToWrite() == 0) endWriting();
        });
    }
    readAvailable();
}

void Connection::endWriting() {
#ifdef Q_OS_UNIX
    ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
#else
    socket_->disconnectFromHost();
#endif
}

void Connection::arm(int64_t delayMs) {
    disarm();
    timer_ = server_.timers_->set(
        [self = QPointer<Connection>(this)] {
            if (!self) return;
            self->timer_ = 0;
            const bool midRequest = self->phase_ == Phase::reading &&
                                    self->reader_.stage() != RequestReader::Stage::idle;
            if (midRequest) {
                qCInfo(lcDevServer) << "closing a connection that sent too slowly";
                self->refuse(Response{408, {}, {}});
            } else {
                self->socket_->flush();  // what the kernel takes of an answer still goes out
                self->socket_->abort();
            }
        },
        delayMs);
}

void Connection::disarm() {
    if (timer_ != 0) server_.timers_->clear(timer_);
    timer_ = 0;
}

Server::Server(Limits limits, std::shared_ptr<base::TimerFacility> timers,
               std::vector<Header> commonHeaders)
    : limits_(limits),
      timers_(timers ? std::move(timers) : base::eventLoopTimers()),
      commonHeaders_(std::move(commonHeaders)) {}

Server::~Server() = default;

void Server::route(QByteArray method, QByteArray path, qsizetype maxBodyBytes, Handler handler,
                   Response tooLarge) {
    tooLarge.status = 413;
    routes_.push_back(Route{std::move(method), std::move(path), maxBodyBytes, std::move(handler),
                            std::move(tooLarge)});
}

const Server::Route* Server::routeOf(const Request& head, int* refusal) const {
    *refusal = 404;
    for (const Route& r : routes_) {
        if (r.path != head.path) continue;
        if (r.method == head.method) return &r;
        *refusal = 405;
    }
    return nullptr;
}

bool Server::servesHost(const QByteArray& host) const {
    return std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end();
}

quint16 Server::listen(const QHostAddress& address, quint16 port,
                       const std::vector<QByteArray>& publicHosts) {
    listener_ = std::make_unique<Listener>(*this);
    if (!listener_->listen(address, port)) {
        qCWarning(lcDevServer) << "cannot listen:" << listener_->errorString();
        listener_.reset();
        return 0;
    }
    limits_.maxConnections =
        std::max(1, std::min(limits_.maxConnections, fileLimit() - kReservedFiles));
    const quint16 bound = listener_->serverPort();
    const QByteArray suffix = ':' + QByteArray::number(bound);
    hosts_.clear();
    auto serve = [&](const QByteArray& name) {
        hosts_.push_back(name + suffix);
        if (bound == 80) hosts_.push_back(name);
    };
    serve(address.protocol() == QAbstractSocket::IPv6Protocol
              ? '[' + address.toString().toLatin1().toLower() + ']'
              : address.toString().toLatin1());
    if (address.isLoopback()) {
        serve("localhost");
        if (address != QHostAddress::LocalHost) serve("127.0.0.1");
        if (address != QHostAddress::LocalHostIPv6) serve("[::1]");
    }
    for (const QByteArray& name : publicHosts) hosts_.push_back(name.toLower());
    return bound;
}

int Server::connectionCount() const {
    return connections_;
}

void Server::accept(qintptr descriptor) {
    auto* socket = new QTcpSocket(listener_.get());
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // At the cap, the connection that has waited longest for a request makes room: a client
    // holding idle connections cannot keep others out.
    if (connections_ >= limits_.maxConnections) {
        Connection* longestIdle = nullptr;
        // The listener also parents sockets not yet taken on (this one among them): only
        // connections count. (Connection has no meta-object of its own for findChildren.)
        for (QObject* child : listener_->children()) {
            auto* c = dynamic_cast<Connection*>(child);
            if (c && c->idle() && (!longestIdle || c->idleSince() < longestIdle->idleSince())) {
                longestIdle = c;
            }
        }
        if (longestIdle) longestIdle->abort();
    }
    if (connections_ >= limits_.maxConnections) {
        // Answered and closed at once, so the files the process has stay enough for the
        // connections it serves.
        socket->write(statusLine(503) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        return;
    }
    new Connection(*this, socket);
}

}  // namespace orvanta::devserver::http

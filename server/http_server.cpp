#include "http_server.h"

#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <charconv>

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
constexpr qsizetype kMaxChunkLine = 1024;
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

bool isToken(QByteArrayView text) {
    if (text.isEmpty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
    });
}

std::optional<qsizetype> decimal(QByteArrayView text) {
    qsizetype value = 0;
    if (text.isEmpty() || text.size() > 15) return std::nullopt;
    const auto [end, error] = std::from_chars(text.begin(), text.end(), value);
    if (error != std::errc() || end != text.end()) return std::nullopt;
    return value;
}

// The size of a chunk from its size line, extensions ignored.
std::optional<qsizetype> chunkSize(QByteArrayView line) {
    const qsizetype extension = line.indexOf(';');
    const QByteArrayView digits = (extension < 0 ? line : line.first(extension)).trimmed();
    qsizetype value = 0;
    if (digits.isEmpty() || digits.size() > 12) return std::nullopt;
    const auto [end, error] = std::from_chars(digits.begin(), digits.end(), value, 16);
    if (error != std::errc() || end != digits.end()) return std::nullopt;
    return value;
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

QByteArray Request::header(QByteArrayView name) const {
    for (const Header& h : headers) {
        if (h.name == name) return h.value;
    }
    return {};
}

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

private:
    enum class Phase {
        idle,
        head,
        body,
        chunkSize,
        chunkData,
        chunkEnd,
        trailers,
        handling,
        closing
    };
    enum class Step { progressed, needBytes };

    void readAvailable();
    Step advance();
    Step readHead();
    Step readBody(Phase next);
    Step readChunkLine();
    void startRequest(QByteArrayView head);
    void dispatch();
    void refuse(int status);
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
    Phase phase_ = Phase::idle;
    QByteArray buffer_;  // read and not yet taken into a request
    qsizetype headScanned_ = 0;
    Request request_;
    const Server::Route* route_ = nullptr;
    qsizetype remaining_ = 0;  // of the body, or of the current chunk
    bool keepAlive_ = true;
    base::TimerFacility::Handle timer_ = 0;
    bool counted_ = true;
};

Responder::Responder(Connection* connection) : connection_(connection) {}

void Responder::send(const Response& response) {
    if (connection_) connection_->send(response);
}

void Responder::abort() {
    if (connection_) connection_->abort();
}

Connection::Connection(Server& server, QTcpSocket* socket)
    : QObject(socket->parent()), server_(server), socket_(socket) {
    socket_->setParent(this);
    socket_->setReadBufferSize(kReadChunk);
    ++server_.connections_;
    connect(socket_, &QTcpSocket::readyRead, this, &Connection::readAvailable);
    connect(socket_, &QTcpSocket::disconnected, this, &Connection::end);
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

void Connection::readAvailable() {
    if (phase_ == Phase::closing) {
        while (socket_->bytesAvailable() > 0) socket_->skip(kReadChunk);
        return;
    }
    while (phase_ != Phase::handling && phase_ != Phase::closing) {
        if (advance() == Step::progressed) continue;
        if (socket_->bytesAvailable() <= 0) return;
        buffer_ += socket_->read(kReadChunk);
    }
}

Connection::Step Connection::advance() {
    switch (phase_) {
        case Phase::idle:
        case Phase::head:
            return readHead();
        case Phase::body:
            return readBody(Phase::handling);
        case Phase::chunkData:
            return readBody(Phase::chunkEnd);
        case Phase::chunkSize:
        case Phase::trailers:
            return readChunkLine();
        case Phase::chunkEnd:
            if (buffer_.size() < 2) return Step::needBytes;
            if (!buffer_.startsWith("\r\n")) {
                refuse(400);
                return Step::progressed;
            }
            buffer_.remove(0, 2);
            phase_ = Phase::chunkSize;
            return Step::progressed;
        case Phase::handling:
        case Phase::closing:
            break;
    }
    return Step::needBytes;
}

Connection::Step Connection::readHead() {
    if (phase_ == Phase::idle) {
        // Empty lines before a request are allowed.
        while (buffer_.startsWith("\r\n")) buffer_.remove(0, 2);
        if (buffer_.isEmpty() || buffer_ == "\r") return Step::needBytes;
        phase_ = Phase::head;
        headScanned_ = 0;
        arm(server_.limits_.headTimeoutMs);
    }
    const qsizetype end = buffer_.indexOf("\r\n\r\n", std::max<qsizetype>(0, headScanned_ - 3));
    if (end < 0) {
        headScanned_ = buffer_.size();
        if (buffer_.size() <= server_.limits_.maxHeadBytes) return Step::needBytes;
        refuse(431);
        return Step::progressed;
    }
    if (end > server_.limits_.maxHeadBytes) {
        refuse(431);
        return Step::progressed;
    }
    const QByteArray head = buffer_.left(end);
    buffer_.remove(0, end + 4);
    startRequest(head);
    return Step::progressed;
}

void Connection::startRequest(QByteArrayView head) {
    request_ = Request{};
    request_.remoteAddress = socket_->peerAddress();
    const QList<QByteArrayView> lines = [&] {
        QList<QByteArrayView> split;
        for (qsizetype from = 0; from <= head.size();) {
            qsizetype at = head.indexOf("\r\n", from);
            if (at < 0) at = head.size();
            split.append(head.sliced(from, at - from));
            from = at + 2;
        }
        return split;
    }();

    const QList<QByteArray> requestLine = lines.front().toByteArray().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[1].startsWith('/')) {
        refuse(400);
        return;
    }
    const QByteArray& version = requestLine[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        refuse(version.startsWith("HTTP/") ? 505 : 400);
        return;
    }
    request_.method = requestLine[0];
    const QByteArray& target = requestLine[1];
    const qsizetype question = target.indexOf('?');
    request_.path = question < 0 ? target : target.left(question);
    request_.query = question < 0 ? QByteArray() : target.mid(question + 1);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // No whitespace before the colon, no folded lines and no bare line ends: all are ways
        // to smuggle a header past another reader.
        if (colon <= 0 || !isToken(line.first(colon)) || line.contains('\n') ||
            line.contains('\r')) {
            refuse(400);
            return;
        }
        request_.headers.push_back({line.first(colon).toByteArray().toLower(),
                                    line.sliced(colon + 1).trimmed().toByteArray()});
    }

    int count = 0;
    for (const Header& h : request_.headers) count += h.name == "host" ? 1 : 0;
    request_.host = request_.header("host").toLower();
    if (count != 1) {
        refuse(400);
        return;
    }
    if (!server_.servesHost(request_.host)) {
        refuse(421);
        return;
    }

    const QByteArray connection = request_.header("connection").toLower();
    keepAlive_ =
        version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");

    int lengths = 0;
    for (const Header& h : request_.headers) lengths += h.name == "content-length" ? 1 : 0;
    const QByteArray transferEncoding = request_.header("transfer-encoding").toLower();
    const bool chunked = !transferEncoding.isEmpty();
    // Both framings at once is how requests are smuggled past a proxy.
    if (lengths > 1 || (chunked && lengths > 0) || (chunked && version == "HTTP/1.0")) {
        refuse(400);
        return;
    }
    if (chunked && transferEncoding != "chunked") {
        refuse(501);
        return;
    }
    const auto length =
        lengths == 0 ? std::optional<qsizetype>(0) : decimal(request_.header("content-length"));
    if (!length) {
        refuse(400);
        return;
    }

    int refusal = 0;
    route_ = server_.routeOf(request_, &refusal);
    if (!route_) {
        refuse(refusal);
        return;
    }
    if (*length > route_->maxBodyBytes) {
        refuse(route_->tooLarge);
        return;
    }
    if (request_.header("expect").toLower() == "100-continue" && version == "HTTP/1.1") {
        socket_->write(statusLine(100) + "\r\n");
    }
    arm(server_.limits_.bodyTimeoutMs);
    if (chunked) {
        phase_ = Phase::chunkSize;
    } else {
        remaining_ = *length;
        phase_ = Phase::body;
    }
}

Connection::Step Connection::readBody(Phase next) {
    const qsizetype take = std::min(remaining_, buffer_.size());
    request_.body.append(buffer_.constData(), take);
    buffer_.remove(0, take);
    remaining_ -= take;
    if (remaining_ > 0) return Step::needBytes;
    phase_ = next;
    if (phase_ == Phase::handling) dispatch();
    return Step::progressed;
}

Connection::Step Connection::readChunkLine() {
    const qsizetype end = buffer_.indexOf("\r\n");
    if (end < 0) {
        if (buffer_.size() <= kMaxChunkLine) return Step::needBytes;
        refuse(400);
        return Step::progressed;
    }
    const QByteArray line = buffer_.left(end);
    buffer_.remove(0, end + 2);
    if (phase_ == Phase::trailers) {
        // Trailers are read past, not kept.
        if (line.isEmpty()) {
            phase_ = Phase::handling;
            dispatch();
        }
        return Step::progressed;
    }
    const auto size = chunkSize(line);
    if (!size) {
        refuse(400);
    } else if (*size == 0) {
        phase_ = Phase::trailers;
    } else if (request_.body.size() + *size > route_->maxBodyBytes) {
        refuse(route_->tooLarge);
    } else {
        remaining_ = *size;
        phase_ = Phase::chunkData;
    }
    return Step::progressed;
}

void Connection::dispatch() {
    disarm();
    // Taken out first: a handler that answers at once starts the next request.
    const Request request = std::move(request_);
    route_->handler(request, Responder(this));
}

void Connection::send(const Response& response) {
    if (phase_ != Phase::handling) return;
    write(response, keepAlive_);
    if (!keepAlive_) {
        close();
        return;
    }
    request_ = Request{};
    route_ = nullptr;
    phase_ = Phase::idle;
    arm(server_.limits_.idleTimeoutMs);
    // A pipelined request may already be waiting; it is read on the next turn of the loop, so
    // that a handler answering at once does not recurse into the next request.
    if (!buffer_.isEmpty() || socket_->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(this, &Connection::readAvailable, Qt::QueuedConnection);
    }
}

void Connection::refuse(int status) {
    refuse(Response{status, {}, {}});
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
    out += response.body;
    socket_->write(out);
}

void Connection::close() {
    phase_ = Phase::closing;
    buffer_.clear();
    request_ = Request{};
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
            const Phase phase = self->phase_;
            if (phase == Phase::idle || phase == Phase::closing) {
                self->socket_->flush();  // what the kernel takes of an answer still goes out
                self->socket_->abort();
            } else {
                qCInfo(lcDevServer) << "closing a connection that sent too slowly";
                self->refuse(408);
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

quint16 Server::listen(const QHostAddress& address, quint16 port) {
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

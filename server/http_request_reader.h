#pragma once

// Reads HTTP/1.1 requests out of a connection's bytes, one at a time, without doing any I/O: the
// head first, bounded; then, once the head has been judged, a body of at most what its route
// takes, whether it comes with a length or in chunks.

#include <QByteArray>
#include <QHostAddress>
#include <QUrlQuery>

#include <functional>
#include <vector>

namespace orvanta::devserver::http {

struct Header {
    QByteArray name;  // lower case
    QByteArray value;
};

struct Request {
    QByteArray method;
    QByteArray path;   // as sent, without the query
    QByteArray query;  // without its "?"
    std::vector<Header> headers;
    QByteArray body;
    QHostAddress remoteAddress;
    QByteArray host;  // the Host header, lower case

    // The value of the header `name` (lower case); empty when absent.
    QByteArray header(QByteArrayView name) const;
    QUrlQuery queryItems() const { return QUrlQuery(QString::fromUtf8(query)); }
};

// What the server says of a request once its head is in: a status to refuse it with, or the
// largest body it takes.
struct HeadVerdict {
    int refusal = 0;
    qsizetype maxBodyBytes = 0;
};

class RequestReader {
public:
    enum class Stage {
        idle,      // nothing of a request yet
        head,      // part of a head
        body,      // the head is in, part of the body
        complete,  // a whole request is ready to take
        refused,   // the status in refusal(); the connection reads no more
    };
    using JudgeHead = std::function<HeadVerdict(const Request& head)>;

    RequestReader(qsizetype maxHeadBytes, JudgeHead judgeHead);

    // Reads as far as `bytes` go; what follows a complete request is kept for the next.
    void feed(QByteArrayView bytes);
    // The request read; the reader goes on with the next one in the bytes it holds.
    Request take();

    Stage stage() const { return stage_; }
    int refusal() const { return refusal_; }
    // Whether the head asked to hear that its body is welcome before sending it.
    bool expectsContinue() const { return expectsContinue_; }
    // Whether the connection stays open after this request's answer.
    bool keepAlive() const { return keepAlive_; }

private:
    enum class Part { head, lengthBody, chunkSize, chunkData, chunkEnd, trailers };

    void advance();
    bool readHead();
    bool readBodyBytes();
    bool readChunkLine();
    bool readChunkEnd();
    void startRequest(QByteArrayView head);
    void refuse(int status);

    qsizetype maxHeadBytes_;
    JudgeHead judgeHead_;
    Stage stage_ = Stage::idle;
    Part part_ = Part::head;
    int refusal_ = 0;
    QByteArray buffer_;  // read and not yet taken into a request
    qsizetype headScanned_ = 0;
    Request request_;
    qsizetype maxBodyBytes_ = 0;
    qsizetype remaining_ = 0;  // of a body with a length, or of the current chunk
    bool expectsContinue_ = false;
    bool keepAlive_ = true;
};

}  // namespace orvanta::devserver::http

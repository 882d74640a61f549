/*
 * Turns the bytes given to feed() into one Request at a time. feed() appends them to buffer_, and
 * advance() runs the step for the current part_, which removes what it used from the front, until
 * bytes run short or the request is complete or refused. startRequest() checks the head and asks
 * judgeHead_ before it lets a body in, then picks length or chunk framing. The caller watches
 * stage(): once it is complete, take() hands the request over and readies the reader for the next;
 * once refused, feed() ignores its input.
 */
#include "http_request_reader.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace orvanta::devserver::http {

namespace {

constexpr qsizetype kMaxChunkLine = 1024;

bool isToken(QByteArrayView text) {
    // all_of is true of an empty range, so empty text needs its own answer.
    if (text.isEmpty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
    });
}

// Digits only: from_chars would take a minus sign, and a negative length must never reach the body.
std::optional<qsizetype> number(QByteArrayView digits, int base, qsizetype maxDigits) {
    qsizetype value = 0;
    // The callers' digit limits keep the value far inside 64 bits: 15 decimal digits stay below
    // 10^15, 12 hex digits below 2^48.
    if (digits.isEmpty() || digits.size() > maxDigits || digits.front() == '-') return std::nullopt;
    const auto [end, error] = std::from_chars(digits.begin(), digits.end(), value, base);
    // from_chars stops at the first character that is no digit and still reports success, so "12x"
    // is caught only by the end check.
    if (error != std::errc() || end != digits.end()) return std::nullopt;
    return value;
}

// The size of a chunk from its size line, extensions ignored.
std::optional<qsizetype> chunkSize(QByteArrayView line) {
    const qsizetype extension = line.indexOf(';');
    // "1a;x=y" gives 26. A line with nothing before the semicolon gives no size, which
    // readChunkLine() answers with 400.
    return number((extension < 0 ? line : line.first(extension)).trimmed(), 16, 12);
}

// The views point into `head`, which must outlive them. The loop runs while `from` equals the size
// too, so even an empty head yields one empty line and front() in startRequest() has something to
// return.
QList<QByteArrayView> lines(QByteArrayView head) {
    QList<QByteArrayView> split;
    for (qsizetype from = 0; from <= head.size();) {
        qsizetype at = head.indexOf("\r\n", from);
        if (at < 0) at = head.size();
        split.append(head.sliced(from, at - from));
        from = at + 2;
    }
    return split;
}

// Tells a repeated header from a single one, and an empty header from an absent one;
// Request::header() cannot, as it answers the first match or an empty value.
int count(const std::vector<Header>& headers, QByteArrayView name) {
    return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                          [&](const Header& h) { return h.name == name; }));
}

}  // namespace

QByteArray Request::header(QByteArrayView name) const {
    for (const Header& h : headers) {
        if (h.name == name) return h.value;
    }
    return {};
}

RequestReader::RequestReader(qsizetype maxHeadBytes, JudgeHead judgeHead)
    : maxHeadBytes_(maxHeadBytes), judgeHead_(std::move(judgeHead)) {}

void RequestReader::feed(QByteArrayView bytes) {
    if (stage_ == Stage::refused) return;
    buffer_.append(bytes);
    // Bytes that arrive after a complete request are only stored; parsing them now would overwrite
    // request_ before take() has moved it out.
    if (stage_ != Stage::complete) advance();
}

// keepAlive() and expectsContinue() go back to their defaults here, so read them first. buffer_ is
// left alone: a pipelined request in it is parsed at the next feed(), even one that brings no
// bytes.
Request RequestReader::take() {
    Request request = std::move(request_);
    request_ = Request{};
    stage_ = Stage::idle;
    part_ = Part::head;
    expectsContinue_ = false;
    keepAlive_ = true;
    return request;
}

void RequestReader::advance() {
    bool progressed = true;
    // A step returns false when it needs more bytes. It may also refuse or complete the request
    // and return true, so the stage is checked again before each step.
    while (progressed && stage_ != Stage::complete && stage_ != Stage::refused) {
        switch (part_) {
            case Part::head:
                progressed = readHead();
                break;
            case Part::lengthBody:
            case Part::chunkData:
                progressed = readBodyBytes();
                break;
            case Part::chunkSize:
            case Part::trailers:
                progressed = readChunkLine();
                break;
            case Part::chunkEnd:
                progressed = readChunkEnd();
                break;
        }
    }
}

bool RequestReader::readHead() {
    if (stage_ == Stage::idle) {
        // Empty lines before a request are allowed.
        while (buffer_.startsWith("\r\n")) buffer_.remove(0, 2);
        // A lone "\r" may be the first half of another empty line, so the reader stays idle until
        // the next byte decides.
        if (buffer_.isEmpty() || buffer_ == "\r") return false;
        stage_ = Stage::head;
        headScanned_ = 0;
    }
    // Only new bytes are searched, less an overlap of 3 for a terminator cut between two feeds:
    // with 20 bytes scanned and "\r\n\r" at their end, the match starts at 17.
    const qsizetype end = buffer_.indexOf("\r\n\r\n", std::max<qsizetype>(0, headScanned_ - 3));
    // Too long once its end is past the limit, or cannot be within it any more: the same verdict
    // however the bytes were cut.
    if (end > maxHeadBytes_ || (end < 0 && buffer_.size() >= maxHeadBytes_ + 4)) {
        refuse(431);
        return false;
    }
    if (end < 0) {
        headScanned_ = buffer_.size();
        return false;
    }
    // A copy, because startRequest() works on views into the head while buffer_ is cut here and
    // cleared by refuse().
    const QByteArray head = buffer_.left(end);
    buffer_.remove(0, end + 4);
    startRequest(head);
    return true;
}

void RequestReader::startRequest(QByteArrayView head) {
    const QList<QByteArrayView> headLines = lines(head);
    // Splitting at each single space makes a doubled space an extra, empty part, so such a line
    // fails the count of three.
    const QList<QByteArray> requestLine = headLines.front().toByteArray().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[1].startsWith('/')) {
        // Each refusal in this method must return at once, or the code further down would set
        // stage_ to body and undo it.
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

    for (qsizetype i = 1; i < headLines.size(); ++i) {
        const QByteArrayView line = headLines[i];
        const qsizetype colon = line.indexOf(':');
        // No whitespace before the colon, no folded lines and no bare line ends: all are ways
        // to smuggle a header past another reader.
        if (colon <= 0 || !isToken(line.first(colon)) || line.contains('\n') ||
            line.contains('\r')) {
            refuse(400);
            return;
        }
        // Names are stored in lower case because header() and count() compare them exactly.
        request_.headers.push_back({line.first(colon).toByteArray().toLower(),
                                    line.sliced(colon + 1).trimmed().toByteArray()});
    }
    if (count(request_.headers, "host") != 1) {
        refuse(400);
        return;
    }
    request_.host = request_.header("host").toLower();

    const QByteArray connection = request_.header("connection").toLower();
    keepAlive_ =
        version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");

    const int lengths = count(request_.headers, "content-length");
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
    // The choice rests on the count, not on the value: a Content-Length that is present but empty
    // goes to number() and is refused, while an absent one means no body.
    const auto length = lengths == 0 ? std::optional<qsizetype>(0)
                                     : number(request_.header("content-length"), 10, 15);
    if (!length) {
        refuse(400);
        return;
    }

    // The judge sees a head whose framing has passed the checks above, and no body yet.
    const HeadVerdict verdict = judgeHead_(request_);
    if (verdict.refusal != 0) {
        refuse(verdict.refusal);
        return;
    }
    if (*length > verdict.maxBodyBytes) {
        refuse(413);
        return;
    }
    // A chunked body has a length of 0 at this point and passes the check above; readChunkLine()
    // holds it to this limit chunk by chunk.
    maxBodyBytes_ = verdict.maxBodyBytes;
    expectsContinue_ =
        version == "HTTP/1.1" && request_.header("expect").toLower() == "100-continue";
    stage_ = Stage::body;
    part_ = chunked ? Part::chunkSize : Part::lengthBody;
    remaining_ = *length;
    if (!chunked && remaining_ == 0) stage_ = Stage::complete;
}

bool RequestReader::readBodyBytes() {
    // Takes what has come, up to the end of this body or chunk, so bytes of whatever follows stay
    // in buffer_.
    const qsizetype take = std::min(remaining_, buffer_.size());
    request_.body.append(buffer_.constData(), take);
    buffer_.remove(0, take);
    remaining_ -= take;
    if (remaining_ > 0) return false;
    if (part_ == Part::lengthBody) {
        stage_ = Stage::complete;
    } else {
        part_ = Part::chunkEnd;
    }
    return true;
}

bool RequestReader::readChunkEnd() {
    if (buffer_.size() < 2) return false;
    if (!buffer_.startsWith("\r\n")) {
        refuse(400);
        return false;
    }
    buffer_.remove(0, 2);
    part_ = Part::chunkSize;
    return true;
}

bool RequestReader::readChunkLine() {
    const qsizetype end = buffer_.indexOf("\r\n");
    // The limit works as in readHead(): 1026 bytes without a line end mean that it could start at
    // 1025 at the earliest. It holds for trailer lines as well as size lines.
    if (end > kMaxChunkLine || (end < 0 && buffer_.size() >= kMaxChunkLine + 2)) {
        refuse(400);
        return false;
    }
    if (end < 0) return false;
    const QByteArray line = buffer_.left(end);
    buffer_.remove(0, end + 2);
    if (part_ == Part::trailers) {
        // Trailers are read past, not kept, and bounded as a head is.
        remaining_ += end + 2;
        if (line.isEmpty()) {
            stage_ = Stage::complete;
        } else if (remaining_ > maxHeadBytes_) {
            refuse(431);
        }
        return true;
    }
    const auto size = chunkSize(line);
    if (!size) {
        refuse(400);
    } else if (*size == 0) {
        part_ = Part::trailers;
        remaining_ = 0;  // counts the trailers' bytes from here
    } else if (*size > maxBodyBytes_ - request_.body.size()) {
        // With a limit of 100 and 60 bytes in the body, a size line of "28" (40) fits and "29"
        // (41) ends here, before its data is added to the body.
        refuse(413);
    } else {
        remaining_ = *size;
        part_ = Part::chunkData;
    }
    return true;
}

// Final for this request: feed() drops later bytes, and what was buffered or parsed is released.
// Only the status is left for the caller.
void RequestReader::refuse(int status) {
    stage_ = Stage::refused;
    refusal_ = status;
    buffer_.clear();
    request_ = Request{};
}

}  // namespace orvanta::devserver::http

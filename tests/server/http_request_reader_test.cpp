// How requests are read out of a connection's bytes: framing that could be read two ways is
// refused, bodies stop at their route's limit, and what follows a request waits for its turn.

#include <gtest/gtest.h>

#include "http_request_reader.h"

namespace orvanta::devserver::http {
namespace {

using Stage = RequestReader::Stage;

// Builds a reader that takes at most 256 bytes of head and asks the lambda about each head it has
// read. The verdict's first value is a refusal status, where 0 lets the request through, and the
// second is the body limit for that path. Only "/missing" is refused here, so the route's own 404
// can be told from the reader's refusals.
RequestReader reader(qsizetype maxBody = 64) {
    return RequestReader(256, [maxBody](const Request& head) {
        return head.path == "/missing" ? HeadVerdict{404, 0} : HeadVerdict{0, maxBody};
    });
}

TEST(HttpRequestReader, RefusesWhatCouldBeReadTwoWaysOrTooMuch) {
    struct Case {
        const char* name;
        QByteArray bytes;
        int refusal;
    };
    // Nearly every case carries this valid line, because a missing Host is itself a 400 and would
    // hide the fault the case is about.
    const QByteArray host = "Host: h\r\n";
    // The sizes sit against the limits of 256 and 64. The long head is 16 + 9 + 3 + 300 = 328
    // bytes and has no blank line, so it must be refused before its end is seen. The declared body
    // is one byte over. The chunk sizes are hexadecimal: 0x20 + 0x21 = 32 + 33 = 65, refused at
    // the second size line with none of that chunk's data sent.
    const Case cases[] = {
        {"length and chunks at once",
         "POST / HTTP/1.1\r\n" + host + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         400},
        {"two lengths",
         "POST / HTTP/1.1\r\n" + host + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
        {"a signed length", "POST / HTTP/1.1\r\n" + host + "Content-Length: +3\r\n\r\n", 400},
        {"a negative length", "POST / HTTP/1.1\r\n" + host + "Content-Length: -2\r\n\r\nhi", 400},
        {"space before a colon", "GET / HTTP/1.1\r\n" + host + "X-A : b\r\n\r\n", 400},
        {"a folded line", "GET / HTTP/1.1\r\n" + host + "X-A: b\r\n c\r\n\r\n", 400},
        {"a bare line feed", "GET / HTTP/1.1\r\nHost: h\nX-A: b\r\n\r\n", 400},
        {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"two hosts", "GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
        {"an absolute target", "GET http://h/ HTTP/1.1\r\n" + host + "\r\n", 400},
        {"another version", "GET / HTTP/2.0\r\n" + host + "\r\n", 505},
        {"another coding", "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n", 501},
        {"chunks in HTTP/1.0", "POST / HTTP/1.0\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
         400},
        {"a head too long", "GET / HTTP/1.1\r\n" + host + "X: " + QByteArray(300, 'a'), 431},
        {"a declared body too long", "POST / HTTP/1.1\r\n" + host + "Content-Length: 65\r\n\r\n",
         413},
        {"chunks past the limit",
         "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n20\r\n" +
             QByteArray(32, 'a') + "\r\n21\r\n",
         413},
        {"a negative chunk size",
         "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n-1\r\n", 400},
        {"a chunk size that is no number",
         "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"a chunk without its line end",
         "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1\r\nabc\r\n", 400},
        {"a route's own refusal", "GET /missing HTTP/1.1\r\n" + host + "\r\n", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader for each case, so no refusal or leftover bytes carry over to the next.
        RequestReader r = reader();
        r.feed(c.bytes);
        EXPECT_EQ(r.stage(), Stage::refused);
        EXPECT_EQ(r.refusal(), c.refusal);
    }
}

TEST(HttpRequestReader, ReadsBodiesAndPipelinedRequestsByteByByte) {
    // The first request also holds what must not reach its body: an empty line ahead of it, a
    // chunk extension and a trailer.
    const QByteArray bytes =
        "\r\nPOST /a?x=1 HTTP/1.1\r\nHost: H\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: t\r\n\r\n"
        "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nConnection: close\r\n\r\nfg";
    RequestReader r = reader();
    // Counts the bytes already fed. The loop stops at the byte that completes the first request,
    // so the rest can be fed from this index.
    qsizetype fed = 0;
    while (r.stage() != Stage::complete && fed < bytes.size()) r.feed(bytes.mid(fed++, 1));
    ASSERT_EQ(r.stage(), Stage::complete);
    EXPECT_TRUE(r.keepAlive());
    const Request first = r.take();
    EXPECT_EQ(first.path, "/a");
    EXPECT_EQ(first.query, "x=1");
    // The host was sent as "H" and is compared in lower case.
    EXPECT_EQ(first.host, "h");
    EXPECT_EQ(first.body, "abcde");

    // The second request waits in what was fed until the first is taken.
    r.feed(bytes.mid(fed));
    ASSERT_EQ(r.stage(), Stage::complete);
    // This answer belongs to the request now complete: its "Connection: close" turns it false,
    // while the first request, without that header, gave true.
    EXPECT_FALSE(r.keepAlive());
    const Request second = r.take();
    EXPECT_EQ(second.path, "/b");
    EXPECT_EQ(second.body, "fg");
    // Idle shows that no bytes are left over after the second body.
    EXPECT_EQ(r.stage(), Stage::idle);
}

}  // namespace
}  // namespace orvanta::devserver::http

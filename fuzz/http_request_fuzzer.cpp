// Feeds bytes to the HTTP request reader, whole and cut into pieces where the input's first byte
// says. However the bytes arrive, the reader must read the same requests and refuse at the same
// point, never hold a body past the route's limit, and refuse only with the statuses it knows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "http_request_reader.h"

using namespace orvanta::devserver::http;

namespace {

constexpr qsizetype kMaxHead = 512;
constexpr qsizetype kMaxBody = 256;

struct Outcome {
    std::vector<Request> requests;
    int refusal = 0;

    bool operator==(const Outcome& other) const {
        if (refusal != other.refusal || requests.size() != other.requests.size()) return false;
        for (size_t i = 0; i < requests.size(); ++i) {
            const Request& a = requests[i];
            const Request& b = other.requests[i];
            if (a.method != b.method || a.path != b.path || a.query != b.query ||
                a.body != b.body || a.host != b.host || a.headers.size() != b.headers.size()) {
                return false;
            }
        }
        return true;
    }
};

Outcome read(QByteArrayView bytes, qsizetype piece) {
    RequestReader reader(kMaxHead, [](const Request& head) {
        return head.path == "/refused" ? HeadVerdict{404, 0} : HeadVerdict{0, kMaxBody};
    });
    Outcome outcome;
    for (qsizetype at = 0; at <= bytes.size(); at += piece) {
        reader.feed(bytes.sliced(at, std::min(piece, bytes.size() - at)));
        while (reader.stage() == RequestReader::Stage::complete) {
            Request request = reader.take();
            FUZZ_CHECK(request.body.size() <= kMaxBody);
            FUZZ_CHECK(request.path.startsWith('/'));
            outcome.requests.push_back(std::move(request));
            reader.feed({});
        }
        if (reader.stage() == RequestReader::Stage::refused) {
            outcome.refusal = reader.refusal();
            const int known[] = {400, 404, 413, 431, 501, 505};
            FUZZ_CHECK(std::find(std::begin(known), std::end(known), outcome.refusal) !=
                       std::end(known));
            break;
        }
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const qsizetype piece = 1 + data[0] % 17;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1,
                               static_cast<qsizetype>(size - 1));
    FUZZ_CHECK(read(bytes, bytes.size() + 1) == read(bytes, piece));
    return 0;
}

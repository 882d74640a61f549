#include <gtest/gtest.h>

#include "backend/sync_rpc_transport.h"
#include "contracts/backend_calls.h"
#include "contracts/known_keys.h"
#include "support/process_events_until.h"
#include "support/run_task.h"
#include "test_http_server.h"

namespace orvanta::backend {
namespace {

using namespace testing;
namespace calls = contracts::backend;
namespace key = contracts::key;
using sync::SyncTransportError;
using Kind = sync::TransportErrorKind;

constexpr const char* kDevice = "01890000-0000-7000-8000-0000000000d1";

class TransportTest : public ::testing::Test {
protected:
    std::shared_ptr<BackendClient> client() {
        return std::make_shared<BackendClient>(BackendConfig{server.url(), "the-publishable-key"},
                                               [this] { return token; });
    }

    contracts::PushRequest pushRequest() const {
        return {kDevice,
                1,
                {contracts::parseJson(R"({"op":"delete","mutation_id":")" + std::string(kDevice) +
                                      R"("})")}};
    }

    // The failure a push ends with, or nothing when it succeeded.
    std::optional<SyncTransportError> pushFailure() {
        try {
            orvanta::testing::runTask(createSyncTransport(client())->push(pushRequest()));
            return std::nullopt;
        } catch (const SyncTransportError& e) {
            return e;
        }
    }

    TestHttpServer server;
    std::optional<std::string> token = "access-token";
};

TEST_F(TransportTest, PushIsAnRpcWithKeyTokenAndNamedArguments) {
    server.replies.push_back({200, R"({"results":[{"mutation_id":")" + QByteArray(kDevice) +
                                       R"(","status":"applied","row":null,"extra":1}],)"
                                       R"("server_time":"2027-01-15T08:00:00Z","more":true})"});
    const contracts::PushResponse response =
        orvanta::testing::runTask(createSyncTransport(client())->push(pushRequest()));
    ASSERT_EQ(response.results.size(), 1u);
    EXPECT_EQ(response.results[0].status, contracts::PushStatus::applied);
    EXPECT_TRUE(response.results[0].row && response.results[0].row->isNull());

    ASSERT_EQ(server.requests.size(), 1u);
    const auto& request = server.requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/rest/v1/rpc/sync_push");
    EXPECT_EQ(request.headers.at("apikey"), "the-publishable-key");
    EXPECT_EQ(request.headers.at("authorization"), "Bearer access-token");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    contracts::Json body = contracts::parseJson(request.body.toStdString());
    EXPECT_EQ(body[key::p_device_id].asString(), kDevice);
    EXPECT_EQ(body[key::p_protocol].asInt(), 1);
    EXPECT_EQ(body[key::p_mutations].size(), 1u);
}

TEST_F(TransportTest, PullSendsItsArgumentsUnderTheirRpcNames) {
    server.replies.push_back(
        {200, R"({"changes":[],"has_more":false,"next_after":null,"round_xmin":"7",)"
              R"("server_time":"2027-01-15T08:00:00Z","epoch":0,"purge_horizon":null})"});
    token.reset();
    contracts::PullRequest request{kDevice, std::nullopt, "5", std::nullopt, 1000};
    const contracts::PullResponse page =
        orvanta::testing::runTask(createSyncTransport(client())->pull(request));
    EXPECT_EQ(page.roundXmin, "7");
    const auto& sent = server.requests.at(0);
    EXPECT_EQ(sent.path, "/rest/v1/rpc/sync_pull");
    EXPECT_FALSE(sent.headers.contains("authorization"));
    EXPECT_EQ(contracts::toJsonText(contracts::parseJson(sent.body.toStdString())),
              contracts::toJsonText(contracts::parseJson(
                  R"({"p_device_id":")" + std::string(kDevice) +
                  R"(","p_workspace_id":null,"p_cursor":"5","p_after":null,"p_limit":1000})")));
}

// The engine asks for the next page, then applies the current one before it awaits the answer:
// the request leaves, over the open connection, while this thread is busy.
TEST_F(TransportTest, APullLeavesWhileThisThreadIsBusy) {
    const QByteArray page =
        R"({"changes":[],"has_more":false,"next_after":null,"round_xmin":"7",)"
        R"("server_time":"2027-01-15T08:00:00Z","epoch":0,"purge_horizon":null})";
    server.replies = {{200, page}, {200, page}};
    server.keepAlive = true;
    auto transport = createSyncTransport(client());
    const contracts::PullRequest request{kDevice, std::nullopt, "5", std::nullopt, 1000};
    orvanta::testing::runTask(transport->pull(request));

    auto next = transport->pull(request);
    // The backend here answers from this thread's event loop, which does not run meanwhile.
    EXPECT_TRUE(server.receivesWithoutEventLoop(10000));
    EXPECT_EQ(orvanta::testing::runTask(std::move(next)).roundXmin, "7");
    EXPECT_EQ(server.requests.size(), 2u);
}

// A page that has more has the next one asked for as soon as it comes in, and that one the next,
// while no pull has asked for them yet; a pull takes up the page it asks for when that is the
// next one, and asks anew for anything else.
TEST_F(TransportTest, PagesAreAskedForAheadOfThePulls) {
    const auto page = [](bool more) {
        return QByteArray(
                   R"({"changes":[{"t":"tags","row":{"id":"a"}}],"round_xmin":"7",)"
                   R"("server_time":"2027-01-15T08:00:00Z","epoch":0,"purge_horizon":null,)") +
               (more ? R"("has_more":true,"next_after":{"txid":"7","t":"tags","id":")"
                       R"(01890000-0000-7000-8000-00000000000a"}})"
                     : R"("has_more":false,"next_after":null})");
    };
    server.keepAlive = true;
    auto transport = createSyncTransport(client());
    const contracts::PullRequest first{kDevice, std::nullopt, "5", std::nullopt, 1000};
    contracts::PullRequest next = first;
    next.after = contracts::KeysetPosition{"7", contracts::Table::tags,
                                           "01890000-0000-7000-8000-00000000000a"};

    server.replies = {{200, page(true)}, {200, page(true)}, {200, page(false)}};
    EXPECT_TRUE(orvanta::testing::runTask(transport->pull(first)).hasMore);
    EXPECT_TRUE(orvanta::testing::processEventsUntil([&] { return server.requests.size() == 3; }));
    EXPECT_TRUE(orvanta::testing::runTask(transport->pull(next)).hasMore);
    EXPECT_FALSE(orvanta::testing::runTask(transport->pull(next)).hasMore);
    ASSERT_EQ(server.requests.size(), 3u);
    for (size_t n : {1u, 2u}) {
        const contracts::Json sent = contracts::parseJson(server.requests[n].body.toStdString());
        EXPECT_EQ(sent[key::p_after][key::id].asString(), "01890000-0000-7000-8000-00000000000a");
    }

    // Asked for something else, the pull leaves what was read ahead unread.
    server.replies = {{200, page(true)}, {200, page(false)}, {200, page(false)}};
    orvanta::testing::runTask(transport->pull(first));
    EXPECT_FALSE(orvanta::testing::runTask(transport->pull(first)).hasMore);
    EXPECT_EQ(server.requests.size(), 6u);
}

TEST_F(TransportTest, FailedAnswersAreClassified) {
    struct Case {
        TestHttpServer::Reply reply;
        Kind kind;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{403, R"({"code":"PT426","message":"update"})"}, Kind::protocol_outdated, 403, "update"},
        {{400, R"({"code":"P0001","message":"unauthenticated"})"},
         Kind::unauthenticated,
         400,
         "unauthenticated"},
        {{401, R"({"message":"JWT expired"})"}, Kind::unauthenticated, 401, "JWT expired"},
        {{403, R"({"code":"42501","message":"denied"})"}, Kind::forbidden, 403, "denied"},
        {{413, "too big"}, Kind::payload_too_large, 413, "too big"},
        {{404, R"({"message":"no such function"})"}, Kind::invalid, 404, "no such function"},
        {{502, "<html>Bad gateway</html>"}, Kind::server, 502, "<html>Bad gateway</html>"},
        {{200,
          R"({"results":[{"mutation_id":"x","status":"maybe"}],"server_time":"2027-01-15T08:00:00Z"})"},
         Kind::server,
         200,
         "unexpected sync_push response"},
        {{200, R"({"results":[],"server_ti)"}, Kind::server, 200, "unexpected sync_push response"},
        {{0, {}, true}, Kind::network, 0, ""},
    };
    for (const auto& c : cases) {
        // Qt sends a POST once more when the connection drops before any answer.
        server.replies.assign(c.reply.drop ? 2 : 1, c.reply);
        const auto failure = pushFailure();
        ASSERT_TRUE(failure) << c.reply.body.toStdString();
        EXPECT_EQ(failure->kind(), c.kind) << c.reply.body.toStdString();
        EXPECT_EQ(failure->status(), c.status) << c.reply.body.toStdString();
        if (!c.message.empty()) {
            EXPECT_EQ(failure->what(), c.message);
        }
    }
}

TEST_F(TransportTest, OversizedAnswerIsAServerFailure) {
    server.replies.push_back({200, QByteArray(4096, ' ') + "{}"});
    auto backend = client();
    backend->setMaxBodyBytes(1024);
    try {
        orvanta::testing::runTask(createSyncTransport(backend)->push(pushRequest()));
        ADD_FAILURE();
    } catch (const SyncTransportError& e) {
        EXPECT_EQ(e.kind(), Kind::server);
        EXPECT_STREQ(e.what(), "unexpected sync_push response");
    }
}

// A backend behind a reverse proxy lives below a path: every call goes below it, whether the
// configured URL ends in "/" or not.
TEST(BackendClient, CallsGoBelowTheBackendsPath) {
    for (const char* base : {"orvanta/", "orvanta"}) {
        TestHttpServer proxy;
        proxy.replies = {{200, "{}"}, {200, "{}"}};
        BackendClient backend({proxy.url().resolved(QUrl(QString::fromLatin1(base))), "k"},
                              nullptr);
        orvanta::testing::runTask(backend.call("POST", calls::latin1(calls::kDeviceLinkPath),
                                               contracts::Json(), std::nullopt));
        orvanta::testing::runTask(backend.call(
            "POST", QString(calls::latin1(calls::kAuthTokenPath)) + "?grant_type=refresh_token",
            contracts::Json(), std::nullopt));
        ASSERT_EQ(proxy.requests.size(), 2u) << base;
        EXPECT_EQ(proxy.requests[0].path, "/orvanta/functions/v1/device-link");
        EXPECT_EQ(proxy.requests[1].path, "/orvanta/auth/v1/token?grant_type=refresh_token");
    }
}

TEST_F(TransportTest, NoServerIsANetworkFailure) {
    auto backend =
        std::make_shared<BackendClient>(BackendConfig{QUrl("http://127.0.0.1:1/"), "k"}, nullptr);
    try {
        orvanta::testing::runTask(createSyncTransport(backend)->push(pushRequest()));
        ADD_FAILURE();
    } catch (const SyncTransportError& e) {
        EXPECT_EQ(e.kind(), Kind::network);
        EXPECT_EQ(e.status(), 0);
    }
}

// The client carries its calls out on a thread of its own: going, it ends those still under way
// as unanswered, and their callers hear of it.
TEST_F(TransportTest, ACallUnderWayWhenItsClientGoesEndsUnanswered) {
    QTcpServer silent;  // takes the connection and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    auto backend = std::make_unique<BackendClient>(
        BackendConfig{QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort())), "k"},
        nullptr);
    QCoro::Task<HttpAnswer> call = backend->rpc("sync_pull", contracts::Json());
    backend.reset();
    const HttpAnswer answer = orvanta::testing::runTask(std::move(call));
    EXPECT_EQ(answer.status, 0);
    EXPECT_FALSE(answer.error.isEmpty());
}

}  // namespace
}  // namespace orvanta::backend

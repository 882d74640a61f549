#include <QByteArray>
#include <QUrl>

#include <array>

#include "backend/auth_session.h"
#include "contracts/backend_calls.h"
#include "contracts/hlc.h"
#include "contracts/known_keys.h"
#include "contracts/value_types.h"
#include "tracker/service_state.h"
#include "tracker/tracker_service.h"

namespace orvanta::tracker {

namespace calls = contracts::backend;
namespace key = contracts::key;
using contracts::Json;
using contracts::JsonObjectBuilder;
using contracts::JsonView;

namespace {

constexpr int64_t kLinkLifetimeMs = 600000;
constexpr size_t kMaxLinkCodeLength = 512;
constexpr size_t kNonceBytes = 32;
constexpr char kDeviceLinkClient[] = "desktop";

const contracts::Key kNonce = contracts::Key::intern("nonce");
const contracts::Key kCreatedAt = contracts::Key::intern("createdAt");

}  // namespace

std::string_view linkErrorName(LinkError error) {
    switch (error) {
        case LinkError::failed:
            return "failed";
        case LinkError::expired:
            return "expired";
        case LinkError::rate_limited:
            return "rate_limited";
        case LinkError::network:
            return "network";
    }
    return "failed";
}

std::string TrackerService::linkPage(const std::string& nonce) const {
    // The parameters travel in the fragment, so the web server never sees them.
    return webAppUrl_ +
           "/link#nonce=" + QUrl::toPercentEncoding(QString::fromStdString(nonce)).toStdString() +
           "&client=" + kDeviceLinkClient;
}

QCoro::Task<> TrackerService::beginSignIn() {
    auto self = shared_from_this();
    if (!config_) throw NotConfigured();
    std::array<std::byte, kNonceBytes> random{};
    if (!contracts::secureRandom(random)) throw std::runtime_error("no random source");
    const std::string nonce =
        QByteArray(reinterpret_cast<const char*>(random.data()), kNonceBytes)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    co_await host_->write(
        StorageArea::session, kLinkKey,
        JsonObjectBuilder().set(kNonce, nonce).set(kCreatedAt, Json(wall_())).build());
    co_await host_->remove(StorageArea::session, kLinkErrorKey);
    schedulePublication();
    co_await host_->openUrl(QString::fromStdString(linkPage(nonce)));
}

QCoro::Task<LinkResult> TrackerService::linkFailed(LinkError error) {
    co_await host_->write(StorageArea::session, kLinkErrorKey, Json::string(linkErrorName(error)));
    schedulePublication();
    co_return error;
}

QCoro::Task<LinkResult> TrackerService::completeLink(std::string code, std::string nonce) {
    auto self = shared_from_this();
    if (!config_ || code.empty() || contracts::utf16Length(code) > kMaxLinkCodeLength) {
        co_return co_await linkFailed(LinkError::failed);
    }
    const auto request = co_await host_->read(StorageArea::session, kLinkKey);
    const std::string_view requestNonce =
        request ? (*request)[kNonce].asString() : std::string_view();
    const JsonView createdAt = request ? (*request)[kCreatedAt] : JsonView();
    const int64_t now = wall_();
    if (requestNonce.empty() || !createdAt.isInt() || (!nonce.empty() && nonce != requestNonce) ||
        now - createdAt.asInt() > kLinkLifetimeMs || now < createdAt.asInt()) {
        co_return co_await linkFailed(LinkError::expired);
    }
    const std::string usedNonce(requestNonce);
    // From here on the request is used up, whatever the outcome.
    co_await host_->remove(StorageArea::session, kLinkKey);

    const backend::HttpAnswer answer = co_await auth().client()->call(
        "POST", calls::latin1(calls::kDeviceLinkPath),
        JsonObjectBuilder().set(key::code, code).set(kNonce, usedNonce).build(), std::nullopt);
    if (answer.status == 0) co_return co_await linkFailed(LinkError::network);
    const std::optional<Json> parsed = answer.json();
    const Json body = parsed && parsed->isObject() ? *parsed : Json();
    if (answer.status != 200) {
        const std::string_view errorCode = body[key::code].asString();
        if (errorCode == "not_found") co_return co_await linkFailed(LinkError::expired);
        if (errorCode == "rate_limited" || answer.status == 429) {
            co_return co_await linkFailed(LinkError::rate_limited);
        }
        co_return co_await linkFailed(LinkError::failed);
    }
    const std::string_view access = body[key::access_token].asString();
    if (access.empty() || !body[key::refresh_token].isString()) {
        co_return co_await linkFailed(LinkError::failed);
    }
    if (co_await auth().setSession(std::string(access),
                                   std::string(body[key::refresh_token].asString()))) {
        co_return co_await linkFailed(LinkError::failed);
    }
    co_await host_->remove(StorageArea::session, kLinkErrorKey);
    co_await restore();
    co_return std::nullopt;
}

}  // namespace orvanta::tracker

#pragma once

// The hosted backend's HTTP API as the client calls it and the local backend serves it: paths,
// procedure names, parameters and codes. The procedures' argument names ("p_...") are JSON keys
// of contracts/known_keys.h.

#include <QString>

#include <string_view>

namespace orvanta::contracts::backend {

// A name of these calls as Qt text: they are all ASCII.
inline QLatin1StringView latin1(std::string_view name) {
    return QLatin1StringView(name.data(), static_cast<qsizetype>(name.size()));
}

inline constexpr std::string_view kApiKeyHeader = "apikey";
inline constexpr std::string_view kAuthorizationHeader = "Authorization";
inline constexpr std::string_view kBearerPrefix = "Bearer ";

// Authentication ("auth/v1").
inline constexpr std::string_view kAuthTokenPath = "auth/v1/token";
inline constexpr std::string_view kGrantTypeParam = "grant_type";
inline constexpr std::string_view kGrantRefreshToken = "refresh_token";
inline constexpr std::string_view kGrantPassword = "password";
inline constexpr std::string_view kAuthUserPath = "auth/v1/user";
inline constexpr std::string_view kAuthLogoutPath = "auth/v1/logout";
inline constexpr std::string_view kLogoutScopeParam = "scope";
inline constexpr std::string_view kLogoutScopeGlobal = "global";
inline constexpr std::string_view kLogoutScopeLocal = "local";
inline constexpr std::string_view kLogoutScopeOthers = "others";
// Seconds before expiry at which a stored session is renewed before use.
inline constexpr int kSessionRenewMarginS = 90;

// Remote procedures: POST backend URL + "rest/v1/rpc/" + name, with a JSON object of arguments.
inline constexpr std::string_view kRpcPathPrefix = "rest/v1/rpc/";

inline constexpr std::string_view kRegisterDevice = "register_device";
inline constexpr std::string_view kSyncPush = "sync_push";
inline constexpr std::string_view kSyncPull = "sync_pull";

// Codes of RPC failures ({code, message} bodies) that change what a client does.
inline constexpr std::string_view kCodeProtocolOutdated = "PT426";
inline constexpr std::string_view kCodePayloadTooLarge = "PT413";
inline constexpr std::string_view kCodeRateLimited = "PT429";
inline constexpr std::string_view kCodeInsufficientPrivilege = "42501";

// Device-link sign-in (an edge function): POST JSON {code, nonce}.
inline constexpr std::string_view kDeviceLinkPath = "functions/v1/device-link";
inline constexpr std::string_view kContentTypeJson = "application/json";

// This client's platform name: the `source` of entries it creates and its device platform.
inline constexpr std::string_view kPlatformDesktop = "desktop";

}  // namespace orvanta::contracts::backend

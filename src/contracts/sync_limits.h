#pragma once

// Numeric limits shared by every client and the backend.

#include <cstdint>

namespace orvanta::contracts {

inline constexpr int kProtocolVersion = 1;

inline constexpr int kMaxMutationsPerPush = 200;
inline constexpr int kPullPageSize = 1000;
inline constexpr int64_t kMinPullIntervalMs = 2000;
inline constexpr int64_t kServerOffsetMaxAgeMs = 604800000;
inline constexpr int64_t kPushDebounceMs = 1000;
inline constexpr int64_t kPokeDebounceMs = 300;
inline constexpr int64_t kRetryBaseMs = 1000;
inline constexpr int64_t kRetryMaxMs = 300000;
inline constexpr int64_t kMaxPayloadBytes = 1000000;
inline constexpr int kFirstSyncDays = 90;
inline constexpr int kLocalPruneDays = 120;
inline constexpr int kIdempotencyRetentionDays = 30;
inline constexpr int kPurgeAfterDays = 90;

}  // namespace orvanta::contracts

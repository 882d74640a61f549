#pragma once

// Numeric limits shared by every client and the backend.

#include <cstdint>

namespace orvanta::contracts {

inline constexpr int kProtocolVersion = 1;

inline constexpr int kMaxMutationsPerPush = 200;
inline constexpr int kPullPageSize = 1000;
inline constexpr int64_t kMinPullIntervalMs = 2000;
inline constexpr int64_t kServerOffsetMaxAgeMs = 604800000;
// The greatest lead of a stamp over the receiver's (corrected) time that is taken as clock
// drift. A stamp further ahead would drag every later local write past all other devices' for
// good, so the backend refuses such a mutation and a client does not let it move its clock.
inline constexpr int64_t kMaxClockAheadMs = 86400000;
inline constexpr int64_t kPushDebounceMs = 1000;
inline constexpr int64_t kPokeDebounceMs = 300;
inline constexpr int64_t kRetryBaseMs = 1000;
inline constexpr int64_t kRetryMaxMs = 300000;
inline constexpr int64_t kMaxPayloadBytes = 1000000;
// Room for mutations in one push body: the backend's limit less a margin for the request's
// other arguments. A mutation whose JSON text is larger could never be sent.
inline constexpr int64_t kMaxPushMutationBytes = kMaxPayloadBytes - 1024;
inline constexpr int kFirstSyncDays = 90;
inline constexpr int kLocalPruneDays = 120;
inline constexpr int kIdempotencyRetentionDays = 30;
inline constexpr int kPurgeAfterDays = 90;

}  // namespace orvanta::contracts

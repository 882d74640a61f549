#pragma once

// What the tracker service's source files share: the signed-in user's engine and store, and the
// keys it keeps in the host's storage areas.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tracker/tracker_service.h"

namespace orvanta::tracker {

struct TrackerService::UserSession {
    std::string userId;
    std::optional<std::string> email;
    std::shared_ptr<sync::SyncEngine> engine;
    std::shared_ptr<sync::LocalStore> storage;
    // Ends the subscriptions and closes the engine and its store.
    std::function<void()> stop;
};

// `local`: this device's id, made once.
inline constexpr char kDeviceKey[] = "ov.device";
// `session`: the browser sign-in under way, and how the last one failed.
inline constexpr char kLinkKey[] = "ov.link";
inline constexpr char kLinkErrorKey[] = "ov.link_error";
// `session`: the time away waiting to be resolved.
inline constexpr char kIdleKey[] = "ov.idle";

}  // namespace orvanta::tracker

#pragma once

// Desktop notifications (Linux: org.freedesktop.Notifications on the session bus; Windows: the
// tray icon's balloon, shown by the shell). Neither platform asks the user for permission.

#include <memory>
#include <string>

namespace orvanta::platform {

class Notifier {
public:
    virtual ~Notifier() = default;
    bool isPermissionGranted() const { return true; }
    // Answers whether permission is now "granted".
    bool requestPermission() { return true; }
    // Fire and forget: a notification that cannot be shown is dropped.
    virtual void show(const std::string& title, const std::string& body) = 0;
};

}  // namespace orvanta::platform

#pragma once

// Windows notifications: the balloon of the tray icon, which Qt turns into a system toast.

#include <memory>

#include "platform/notifier.h"
#include "shell/tray.h"

namespace orvanta::shell {

class TrayBalloonNotifier : public platform::Notifier {
public:
    // The tray is built after the notifier is installed; it is looked up at each show.
    explicit TrayBalloonNotifier(const std::unique_ptr<Tray>& tray) : tray_(tray) {}

    void show(const std::string& title, const std::string& body) override {
        if (!tray_ || !tray_->state().items) return;
        tray_->state().items->icon->showMessage(QString::fromStdString(title),
                                                QString::fromStdString(body));
    }

private:
    const std::unique_ptr<Tray>& tray_;
};

}  // namespace orvanta::shell

/*
 * Opens a Wayland connection, asks the compositor for an idle notification on one seat, and turns
 * its idled and resumed events into a count of idle seconds. openExtIdleNotify collects the seat
 * and the notifier from the registry and moves them into an ExtIdleNotifySource, where the
 * notification's listener sets or clears the time point that idleSeconds reads. Events are handled
 * both when Qt sees the socket readable and at the start of idleSeconds, so an answer also counts
 * what has just arrived. A failed connection is not reopened.
 */
#include "platform/linux/ext_idle_notify.h"

#include <poll.h>

#include <cstring>

#include <QSocketNotifier>

#include <wayland-client.h>

#include "ext-idle-notify-v1-client-protocol.h"

namespace orvanta::platform {

namespace {

using std::chrono::steady_clock;

struct DisplayCloser {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
struct RegistryDestroyer {
    void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};
struct SeatDestroyer {
    void operator()(wl_seat* seat) const { wl_seat_destroy(seat); }
};
struct NotifierDestroyer {
    void operator()(ext_idle_notifier_v1* notifier) const {
        ext_idle_notifier_v1_destroy(notifier);
    }
};
struct NotificationDestroyer {
    void operator()(ext_idle_notification_v1* notification) const {
        ext_idle_notification_v1_destroy(notification);
    }
};

// The globals this needs, as the registry announces them. Members destroy in reverse order, so
// the proxies go before the connection.
struct Globals {
    std::unique_ptr<wl_display, DisplayCloser> display;
    std::unique_ptr<wl_seat, SeatDestroyer> seat;
    std::unique_ptr<ext_idle_notifier_v1, NotifierDestroyer> notifier;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto& globals = *static_cast<Globals*>(data);
    // The first seat and the first notifier win; later ones are ignored. Version 1 is the lowest
    // there is, so it fits whatever version the compositor announces.
    if (!globals.seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
        globals.seat.reset(
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
    } else if (!globals.notifier &&
               std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0) {
        globals.notifier.reset(static_cast<ext_idle_notifier_v1*>(
            wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1)));
    }
}

void onGlobalRemoved(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemoved};

using IdledAt = std::optional<steady_clock::time_point>;

// The time is taken when the event is dispatched, not when the compositor sent it; reading as soon
// as the socket has data keeps that gap small.
const ext_idle_notification_v1_listener kNotificationListener{
    [](void* idledAt, ext_idle_notification_v1*) {
        *static_cast<IdledAt*>(idledAt) = steady_clock::now();
    },
    [](void* idledAt, ext_idle_notification_v1*) { static_cast<IdledAt*>(idledAt)->reset(); },
};

class ExtIdleNotifySource : public IdleSource {
public:
    ExtIdleNotifySource(Globals globals, std::chrono::milliseconds timeout)
        : globals_(std::move(globals)),
          timeout_(timeout),
          notification_(ext_idle_notifier_v1_get_idle_notification(
              globals_.notifier.get(), static_cast<uint32_t>(timeout.count()),
              globals_.seat.get())),
          events_(wl_display_get_fd(globals_.display.get()), QSocketNotifier::Read) {
        // The listener keeps the address of idledAt_, so this object has to stay where it was
        // built.
        ext_idle_notification_v1_add_listener(notification_.get(), &kNotificationListener,
                                              &idledAt_);
        QObject::connect(&events_, &QSocketNotifier::activated, [this] { readEvents(); });
        // The request for the notification is only queued so far; this call flushes it, so the
        // compositor starts counting now rather than at the first idleSeconds.
        readEvents();
    }

    std::optional<uint64_t> idleSeconds() override {
        readEvents();
        if (lost_) return std::nullopt;
        if (!idledAt_) return 0;
        // With a timeout of 60 s and an idled event 15.9 s ago this is 75.9 s, which the cast
        // below cuts to 75.
        const auto idle = timeout_ + (steady_clock::now() - *idledAt_);
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(idle).count());
    }

private:
    // Sends what is queued and handles what has arrived, without waiting for more.
    void readEvents() {
        if (lost_) return;
        wl_display* display = globals_.display.get();
        // prepare_read refuses while events wait in the queue, so those are dispatched first. Once
        // it succeeds, it must be matched by read_events or cancel_read, as the two branches below
        // do.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) return lose();
        }
        wl_display_flush(display);
        pollfd socket{wl_display_get_fd(display), POLLIN, 0};
        // The zero timeout makes poll return at once. A hang-up also gives a result above 0, so a
        // closed socket reaches read_events, and the error check at the end sees it.
        if (poll(&socket, 1, 0) > 0) {
            wl_display_read_events(display);
        } else {
            wl_display_cancel_read(display);
        }
        wl_display_dispatch_pending(display);
        if (wl_display_get_error(display) != 0) lose();
    }

    // A compositor gone or a protocol error leaves the connection unusable for good.
    void lose() {
        // A closed socket stays readable, so a notifier left on would fire again and again.
        lost_ = true;
        events_.setEnabled(false);
    }

    // Order matters: the notification and the socket notifier are built from globals_ and,
    // declared after it, are destroyed before the connection closes.
    Globals globals_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<ext_idle_notification_v1, NotificationDestroyer> notification_;
    QSocketNotifier events_;
    IdledAt idledAt_;
    bool lost_ = false;
};

std::unique_ptr<IdleSource> openExtIdleNotify(std::chrono::milliseconds timeout) {
    Globals globals;
    globals.display.reset(wl_display_connect(nullptr));
    if (!globals.display) return nullptr;
    // One round trip to the local compositor brings the globals it offers; the registry goes
    // before `globals` moves, so no later announcement reaches the old place.
    std::unique_ptr<wl_registry, RegistryDestroyer> registry(
        wl_display_get_registry(globals.display.get()));
    wl_registry_add_listener(registry.get(), &kRegistryListener, &globals);
    if (wl_display_roundtrip(globals.display.get()) < 0 || !globals.seat || !globals.notifier) {
        return nullptr;
    }
    registry.reset();
    return std::make_unique<ExtIdleNotifySource>(std::move(globals), timeout);
}

}  // namespace

}  // namespace orvanta::platform

// The module's one entry; the caller owns the source, and the module stays loaded.
extern "C" Q_DECL_EXPORT orvanta::platform::IdleSource* orvanta_connect_ext_idle_notify(
    long long timeoutMs) {
    return orvanta::platform::openExtIdleNotify(std::chrono::milliseconds(timeoutMs)).release();
}

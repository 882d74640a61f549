#include "base/detach.h"
#include "sync/sync_engine.h"
#include "tracker/service_state.h"
#include "tracker/snapshot_reader.h"
#include "tracker/tracker_log.h"
#include "tracker/tracker_service.h"

namespace orvanta::tracker {

namespace {

// Changes that come together make one snapshot.
constexpr int kPublicationDelayMs = 30;

}  // namespace

QCoro::Task<Snapshot> TrackerService::snapshot() {
    auto self = shared_from_this();
    const auto link = co_await host_->read(StorageArea::session, kLinkKey);
    const auto linkError = co_await host_->read(StorageArea::session, kLinkErrorKey);
    auto idle = co_await host_->read(StorageArea::session, kIdleKey);
    const int64_t now = wall_();
    if (user_) {
        co_return signedInSnapshot(*user_->engine, user_->userId, user_->email, now,
                                   localTimeZone(), std::move(idle));
    }
    Snapshot s;
    s.configured = config_.has_value();
    s.auth = authChecked_ ? AuthState::signed_out : AuthState::loading;
    s.linkPending = link.has_value() && !link->isNull();
    if (linkError && linkError->isString()) s.linkError = std::string(linkError->asString());
    s.today = dateKey(now, localTimeZone());
    co_return s;
}

QCoro::Task<HistoryPage> TrackerService::history(std::optional<int64_t> beforeMs) {
    auto self = shared_from_this();
    const auto user = co_await restore();
    if (!user) co_return HistoryPage{};
    const auto workspace = defaultWorkspace(*user->engine, user->userId);
    if (!workspace) co_return HistoryPage{};
    co_return historyPage(*user->engine, user->userId, *workspace, beforeMs,
                          user->engine->timerNow(), localTimeZone());
}

void TrackerService::schedulePublication() {
    if (publicationPending_) return;
    publicationPending_ = true;
    timers_->set(
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                base::detach(self->publish(), lcTracker(), "snapshot publication");
            }
        },
        kPublicationDelayMs);
}

QCoro::Task<> TrackerService::publish() {
    auto self = shared_from_this();
    publicationPending_ = false;
    const auto built = std::make_shared<const Snapshot>(co_await snapshot());
    listeners_.notify({TrackerEvent::Type::snapshot, built});
    co_await host_->onSnapshot(*built);
}

}  // namespace orvanta::tracker

#include "ui/ticking_clock.h"

namespace orvanta::ui {

namespace {

constexpr int64_t kTickMs = 1000;

}  // namespace

TickingClock::TickingClock(base::WallClock wall, std::shared_ptr<base::TimerFacility> timers,
                           QObject* parent)
    : QObject(parent), wall_(std::move(wall)), timers_(std::move(timers)), now_(wall_()) {}

TickingClock::~TickingClock() {
    disarm();
}

void TickingClock::setOffset(int64_t ms) {
    if (ms == offset_) return;
    offset_ = ms;
    recompute();
}

void TickingClock::setTicking(bool ticking) {
    if (ticking == ticking_) return;
    ticking_ = ticking;
    disarm();
    recompute();
    if (ticking_) armed_ = timers_->set([this] { tick(); }, kTickMs);
}

void TickingClock::recompute() {
    const int64_t now = wall_() + offset_;
    if (now == now_) return;
    now_ = now;
    emit changed(now_);
}

void TickingClock::tick() {
    armed_.reset();
    recompute();
    armed_ = timers_->set([this] { tick(); }, kTickMs);
}

void TickingClock::disarm() {
    if (armed_) timers_->clear(*armed_);
    armed_.reset();
}

}  // namespace orvanta::ui

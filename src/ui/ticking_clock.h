#pragma once

// The corrected current time a view shows: the device clock plus the sync offset, recomputed
// once a second while a timer runs.

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>

#include "base/timers.h"
#include "base/wall_clock.h"

namespace orvanta::ui {

class TickingClock : public QObject {
    Q_OBJECT

public:
    TickingClock(base::WallClock wall, std::shared_ptr<base::TimerFacility> timers,
                 QObject* parent = nullptr);
    ~TickingClock() override;

    // Both recompute at once when they change the setting.
    void setOffset(int64_t ms);
    // While ticking, the value is recomputed every 1000 ms from the moment ticking started.
    void setTicking(bool ticking);

    // The wall clock plus the offset, as last computed.
    int64_t now() const { return now_; }

signals:
    void changed(qint64 nowMs);

private:
    void recompute();
    void tick();
    void disarm();

    base::WallClock wall_;
    std::shared_ptr<base::TimerFacility> timers_;
    int64_t offset_ = 0;
    int64_t now_ = 0;
    bool ticking_ = false;
    std::optional<base::TimerFacility::Handle> armed_;
};

}  // namespace orvanta::ui

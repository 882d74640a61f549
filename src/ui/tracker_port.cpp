#include "ui/tracker_port.h"

namespace orvanta::ui {

namespace {

class ServicePort final : public TrackerPort {
public:
    explicit ServicePort(std::shared_ptr<tracker::TrackerService> service)
        : service_(std::move(service)) {}

    std::function<void()> subscribe(
        std::function<void(const tracker::TrackerEvent&)> listener) override {
        return service_->subscribe(std::move(listener));
    }
    QCoro::Task<tracker::Snapshot> snapshot() override { return service_->snapshot(); }
    QCoro::Task<> wake() override { return service_->wake(); }
    QCoro::Task<> syncNow() override { return service_->syncNow(); }
    QCoro::Task<> run(tracker::Command command) override {
        return service_->run(std::move(command));
    }
    QCoro::Task<tracker::HistoryPage> history(std::optional<int64_t> beforeMs) override {
        return service_->history(beforeMs);
    }

private:
    std::shared_ptr<tracker::TrackerService> service_;
};

}  // namespace

std::shared_ptr<TrackerPort> portOf(std::shared_ptr<tracker::TrackerService> service) {
    return std::make_shared<ServicePort>(std::move(service));
}

}  // namespace orvanta::ui

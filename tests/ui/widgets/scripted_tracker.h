#pragma once

// A tracker whose snapshots the test writes and whose commands it records, fails or holds back.
// Everything it does completes at once unless held, so a view's reaction can be checked right
// after the action that caused it.

#include <QObject>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <map>
#include <stdexcept>
#include <vector>

#include "contracts/datetime.h"
#include "ui/tracker_port.h"

namespace orvanta::testing {

// Holds commands back until the test opens it.
class CommandGate : public QObject {
    Q_OBJECT
public:
    void open(bool ok) { emit opened(ok); }
signals:
    void opened(bool ok);
};

class ScriptedTracker : public ui::TrackerPort {
public:
    tracker::Snapshot current;
    std::vector<tracker::Command> commands;
    bool failCommands = false;
    std::optional<contracts::EntryRefusal> refuseWith;  // commands are refused so
    // The history, page by page; without pages, the recent entries of `current` make one.
    std::vector<tracker::HistoryPage> pages;
    std::vector<std::optional<int64_t>> historyReads;
    CommandGate* gate = nullptr;  // when set, commands wait for it

    std::function<void()> subscribe(
        std::function<void(const tracker::TrackerEvent&)> listener) override {
        const uint64_t id = ++lastListener_;
        listeners_[id] = std::move(listener);
        return [this, id] { listeners_.erase(id); };
    }
    QCoro::Task<tracker::Snapshot> snapshot() override {
        tracker::Snapshot copy = current;  // co_return moves from what it names
        co_return copy;
    }
    QCoro::Task<> wake() override { co_return; }
    QCoro::Task<> syncNow() override { co_return; }
    QCoro::Task<> run(tracker::Command command) override {
        commands.push_back(command);
        bool ok = !failCommands;
        if (gate) ok = co_await qCoro(gate, &CommandGate::opened);
        if (!ok) throw std::runtime_error("refused by the test");
        if (refuseWith) throw tracker::EntryRefused(*refuseWith);
    }
    QCoro::Task<tracker::HistoryPage> history(std::optional<int64_t> beforeMs) override {
        historyReads.push_back(beforeMs);
        if (pages.empty()) co_return recentAsHistory();
        for (size_t i = 0; i < pages.size(); ++i) {
            if ((i == 0 && !beforeMs) || (i > 0 && pages[i - 1].nextBeforeMs == beforeMs)) {
                tracker::HistoryPage page = pages[i];
                co_return page;
            }
        }
        co_return tracker::HistoryPage{};
    }

    // The recent entries grouped by their UTC day, as the tracker would page them.
    tracker::HistoryPage recentAsHistory() const {
        tracker::HistoryPage page;
        page.weekWorkS = 0;
        for (const tracker::EntryView& entry : current.recent) {
            const std::string date = entry.startAt.substr(0, 10);
            if (page.days.empty() || page.days.back().date != date) {
                page.days.push_back({date, 0, {}});
            }
            const auto start = contracts::parseDateTime(entry.startAt);
            const auto end = contracts::parseDateTime(entry.endAt.value_or(""));
            if (start && end && entry.type == "regular" && *end > *start) {
                page.days.back().workS += (*end - *start) / 1000;
            }
            page.days.back().entries.push_back(entry);
        }
        return page;
    }

    // Publishes `snapshot` as the tracker service would.
    void publish(tracker::Snapshot snapshot) {
        current = std::move(snapshot);
        send({.type = tracker::TrackerEvent::Type::snapshot,
              .snapshot = std::make_shared<const tracker::Snapshot>(current)});
    }
    void reject(contracts::ErrorCode code) {
        send({.type = tracker::TrackerEvent::Type::rejected, .code = code});
    }
    size_t listeners() const { return listeners_.size(); }

    template <typename C>
    const C* last() const {
        return commands.empty() ? nullptr : std::get_if<C>(&commands.back());
    }

private:
    void send(const tracker::TrackerEvent& event) {
        const auto listeners = listeners_;
        for (const auto& [id, listener] : listeners) listener(event);
    }

    std::map<uint64_t, std::function<void(const tracker::TrackerEvent&)>> listeners_;
    uint64_t lastListener_ = 0;
};

}  // namespace orvanta::testing

#pragma once

// A list of callbacks for one kind of event, for owners that are not QObjects (the engine, the
// auth session, the tracker service). Adding hands back the function that removes the listener;
// it may be called at any time, also after the list is gone.

#include <QLoggingCategory>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>

namespace orvanta::base {

template <typename... Args>
class Listeners {
public:
    using Listener = std::function<void(const Args&...)>;
    // The category a failing listener is logged under.
    using Category = const QLoggingCategory& (*)();

    explicit Listeners(Category category) : category_(category) {}
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    std::function<void()> add(Listener listener) {
        const uint64_t id = ++entries_->lastId;
        entries_->byId.emplace(id, std::move(listener));
        return [weak = std::weak_ptr<Entries>(entries_), id] {
            if (auto alive = weak.lock()) alive->byId.erase(id);
        };
    }

    // Calls every listener in the order they were added. One that throws is logged and does not
    // stop the others; a listener may add or remove listeners while it is called.
    void notify(const Args&... args) const {
        const auto listeners = entries_->byId;
        for (const auto& [id, listener] : listeners) {
            try {
                listener(args...);
            } catch (const std::exception& e) {
                qCWarning(category_()) << "listener failed:" << e.what();
            } catch (...) {
                qCWarning(category_()) << "listener failed";
            }
        }
    }

private:
    struct Entries {
        std::map<uint64_t, Listener> byId;
        uint64_t lastId = 0;
    };
    Category category_;
    std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
};

}  // namespace orvanta::base

#include "platform/idle_source.h"

#include "platform/windows/win32.h"

namespace orvanta::platform {

namespace {

class LastInputIdleSource : public IdleSource {
public:
    std::optional<uint64_t> idleSeconds() override {
        LASTINPUTINFO lastInput{};
        lastInput.cbSize = sizeof lastInput;
        if (!GetLastInputInfo(&lastInput)) return std::nullopt;
        return idleSecondsBetweenTicks(GetTickCount(), lastInput.dwTime);
    }
};

}  // namespace

// Windows always has the last input's tick.
std::unique_ptr<IdleSource> createIdleSource(IdleUnavailable) {
    return std::make_unique<LastInputIdleSource>();
}

}  // namespace orvanta::platform

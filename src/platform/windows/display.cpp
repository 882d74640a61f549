#include "platform/display.h"

namespace orvanta::platform {

Failure checkDisplay() {
    return std::nullopt;
}

}  // namespace orvanta::platform

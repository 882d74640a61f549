#pragma once

// How platform facilities report failure. A facility that cannot be installed throws
// PlatformError; an operation that may fail while the program goes on answers a Failure.
// Facility headers use only the standard library, so the Windows sources compile without Qt.

#include <optional>
#include <stdexcept>
#include <string>

namespace orvanta::platform {

class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The error's text, or nothing when the operation worked.
using Failure = std::optional<std::string>;

}  // namespace orvanta::platform

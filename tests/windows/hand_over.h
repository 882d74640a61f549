#pragma once

// The second copy in the single-instance tests is this same program, started as
// "<program> --hand-over <pipe> <argument>...".

#include <string_view>

namespace orvanta::platform {

constexpr std::string_view kHandOverFlag = "--hand-over";

// Connects to the pipe and sends what the test checks: the peer process id the client end sees,
// then the arguments, each in UTF-8 followed by a NUL. Answers the process's exit code.
int handOverArguments();

}  // namespace orvanta::platform

#pragma once

// The folder of the program's own files: per-user stores, the secret file, local settings.

#include <string>

namespace orvanta::base {

// $ORVANTA_DATA_DIR, else the platform's application data folder.
std::string applicationDataDir();

}  // namespace orvanta::base

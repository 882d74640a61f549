#pragma once

// How the system starts this program: what launch at login and the URL scheme record.

#include <string>

namespace orvanta::platform {

struct AppEntry {
    std::string name;        // "Orvanta": the entries' visible name
    std::string fileName;    // "orvanta": the entries' file or value name
    std::string executable;  // full path, UTF-8
};

}  // namespace orvanta::platform

#pragma once

// String values under HKEY_CURRENT_USER, where this program records itself for the user.

#include <string>

#include "platform/platform_error.h"

namespace orvanta::platform {

// An empty `name` is the key's default value. Creates the key when it is missing.
Failure setUserString(const std::wstring& key, const std::wstring& name, const std::wstring& value);
// A value that is already gone counts as deleted.
Failure deleteUserValue(const std::wstring& key, const std::wstring& name);
bool userStringExists(const std::wstring& key, const std::wstring& name);

}  // namespace orvanta::platform

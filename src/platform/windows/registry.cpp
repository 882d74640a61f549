#include "platform/windows/registry.h"

#include "platform/windows/win32.h"

namespace orvanta::platform {

namespace {

Failure registryFailure(const std::wstring& key, LSTATUS status) {
    return "HKCU\\" + utf8Text(key) + ": " + systemErrorText(static_cast<DWORD>(status));
}

const wchar_t* valueName(const std::wstring& name) {
    return name.empty() ? nullptr : name.c_str();
}

}  // namespace

Failure setUserString(const std::wstring& key, const std::wstring& name,
                      const std::wstring& value) {
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return registryFailure(key, status);
    status = RegSetValueExW(handle, valueName(name), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) return registryFailure(key, status);
    return std::nullopt;
}

Failure deleteUserValue(const std::wstring& key, const std::wstring& name) {
    HKEY handle = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &handle);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) return registryFailure(key, status);
    status = RegDeleteValueW(handle, valueName(name));
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return registryFailure(key, status);
    return std::nullopt;
}

bool userStringExists(const std::wstring& key, const std::wstring& name) {
    return RegGetValueW(HKEY_CURRENT_USER, key.c_str(), valueName(name), RRF_RT_REG_SZ, nullptr,
                        nullptr, nullptr) == ERROR_SUCCESS;
}

}  // namespace orvanta::platform

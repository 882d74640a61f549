#include "platform/color_scheme.h"

#include "platform/windows/win32.h"

namespace orvanta::platform {

namespace {

const wchar_t* const kPersonalize =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

bool appsUseDark() {
    DWORD light = 1;
    DWORD size = sizeof(light);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme",
                                        RRF_RT_REG_DWORD, nullptr, &light, &size);
    return status == ERROR_SUCCESS && light == 0;
}

// Waits on the key for changes to its values; the stop event ends the wait.
class RegistryColorScheme : public ColorSchemeWatch {
public:
    explicit RegistryColorScheme(std::function<void(bool)> report)
        : report_(std::move(report)),
          stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          changed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        reported_ = appsUseDark();
        report_(reported_);
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kPersonalize, 0, KEY_NOTIFY | KEY_QUERY_VALUE,
                          &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        watcher_ = CreateThread(nullptr, 0, &RegistryColorScheme::run, this, 0, nullptr);
    }

    ~RegistryColorScheme() override {
        SetEvent(stop_);
        if (watcher_) {
            WaitForSingleObject(watcher_, INFINITE);
            CloseHandle(watcher_);
        }
        if (key_) RegCloseKey(key_);
        CloseHandle(changed_);
        CloseHandle(stop_);
    }

private:
    static DWORD WINAPI run(void* self) {
        static_cast<RegistryColorScheme*>(self)->watch();
        return 0;
    }

    // Reads again after each registration, so a change made before it is not missed.
    void watch() {
        const HANDLE events[] = {stop_, changed_};
        while (RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed_, TRUE) ==
               ERROR_SUCCESS) {
            const bool now = appsUseDark();
            if (now != reported_) {
                reported_ = now;
                report_(now);
            }
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
        }
    }

    std::function<void(bool)> report_;
    HANDLE stop_;
    HANDLE changed_;
    HKEY key_ = nullptr;
    HANDLE watcher_ = nullptr;
    bool reported_ = false;
};

}  // namespace

std::unique_ptr<ColorSchemeWatch> watchColorScheme(std::function<void(bool dark)> report) {
    return std::make_unique<RegistryColorScheme>(std::move(report));
}

}  // namespace orvanta::platform

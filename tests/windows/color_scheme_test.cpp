#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/color_scheme.h"
#include "win32_test_support.h"

namespace orvanta::platform {
namespace {

const wchar_t* const kPersonalize =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

void setAppsUseLightTheme(DWORD light) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kPersonalize, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&light), sizeof(light)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// What the watch reported, from whichever thread it reports on.
struct Reports {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<bool> seen;

    void add(bool dark) {
        std::lock_guard hold(lock);
        seen.push_back(dark);
        arrived.notify_all();
    }
    bool waitFor(size_t count) {
        std::unique_lock hold(lock);
        return arrived.wait_for(hold, std::chrono::seconds(10),
                                [&] { return seen.size() >= count; });
    }
};

TEST(ColorScheme, ReportsThePreferenceAtOnceAndOnEveryChange) {
    setAppsUseLightTheme(0);
    Reports reports;
    auto watch = watchColorScheme([&](bool dark) { reports.add(dark); });
    ASSERT_EQ(reports.seen, std::vector<bool>{true});

    setAppsUseLightTheme(1);
    ASSERT_TRUE(reports.waitFor(2));
    EXPECT_EQ(reports.seen, (std::vector<bool>{true, false}));
    watch.reset();
}

}  // namespace
}  // namespace orvanta::platform

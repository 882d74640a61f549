#include <gtest/gtest.h>

#include <QLoggingCategory>

#include "desktop/desktop_log.h"
#include "shell/diagnostics.h"
#include "support/captured_log.h"
#include "support/qt_printers.h"

namespace orvanta::shell {
namespace {

using orvanta::testing::CapturedLog;

Q_LOGGING_CATEGORY(lcOther, "test.other")

TEST(Diagnostics, AreLoggedUnderTheShellsCategory) {
    const CapturedLog log;
    writeDiagnostic(kSchemeNotRegistered, "access denied");
    EXPECT_EQ(log.lines(), QStringList{"orvanta.shell: orvanta:// not registered: access denied"});
}

// In the program each line stands alone on standard error, as people and scripts read it; what
// other categories log goes on to the handler that was there before.
TEST(Diagnostics, TheProgramWritesTheShellsLinesAsTheyStand) {
    const CapturedLog earlier;
    writeShellLinesToStandardError();
    ::testing::internal::CaptureStderr();
    writeDiagnostic(kStartFailed, "no display");
    desktop::traceEvent(QLatin1String("snapshot"), QStringLiteral("signed_out"));
    qCWarning(lcOther) << "passed on";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Orvanta failed to start: no display\norvanta-trace: snapshot signed_out\n");
    EXPECT_EQ(earlier.lines(), QStringList{"test.other: passed on"});
}

}  // namespace
}  // namespace orvanta::shell

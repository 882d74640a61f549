#include <gtest/gtest.h>

#include "desktop/deep_links.h"
#include "support/qt_printers.h"

namespace orvanta::desktop {
namespace {

TEST(DeepLinks, CurrentUrlsAreTheSchemesUrlsAmongTheStartArguments) {
    const DeepLinks links(QStringLiteral("orvanta"),
                          {QStringLiteral("/usr/bin/orvanta"), QStringLiteral("--minimized"),
                           QStringLiteral("ORVANTA://link?code=1"), QStringLiteral("https://x"),
                           QStringLiteral("orvanta:"), QStringLiteral("orvanta://:0/")});
    EXPECT_EQ(links.currentUrls(),
              (QStringList{QStringLiteral("ORVANTA://link?code=1"), QStringLiteral("orvanta:")}));
}

TEST(DeepLinks, DeliversArrivingUrlsOnlyWhenThereAreAny) {
    DeepLinks links(QStringLiteral("orvanta"), {});
    std::vector<QStringList> arrived;
    QObject::connect(&links, &DeepLinks::newUrls,
                     [&](const QStringList& urls) { arrived.push_back(urls); });
    links.deliver({QStringLiteral("orvanta"), QStringLiteral("--minimized")});
    links.deliver({QStringLiteral("orvanta"), QStringLiteral("orvanta://link/?code=2")});
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0], QStringList{QStringLiteral("orvanta://link/?code=2")});
    EXPECT_TRUE(links.currentUrls().isEmpty());
}

}  // namespace
}  // namespace orvanta::desktop

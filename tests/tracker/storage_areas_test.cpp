#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/file_modes.h"
#include "tracker/storage_areas.h"

namespace orvanta::tracker {
namespace {

using contracts::Json;
using contracts::parseJson;

TEST(LocalStorageFile, KeepsPrefixedKeysAcrossInstances) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/nested/local.json";
    LocalStorageFile local(path);
    EXPECT_EQ(local.read("ov.device"), std::nullopt);
    ASSERT_TRUE(local.write("ov.device", Json::string("0190a000-0000-7000-8000-000000000001")));
    ASSERT_TRUE(local.write("other", parseJson(R"({"a":[1,2]})")));

    const LocalStorageFile again(path);
    EXPECT_EQ(again.read("ov.device")->asString(), "0190a000-0000-7000-8000-000000000001");
    EXPECT_EQ(contracts::toJsonText(*again.read("other")), R"({"a":[1,2]})");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\"ov.desktop.ov.device\""));

    ASSERT_TRUE(local.write("other", std::nullopt));
    EXPECT_EQ(again.read("other"), std::nullopt);
    EXPECT_TRUE(again.read("ov.device"));
}

TEST(LocalStorageFile, MalformedContentReadsAsNoneAndIsReplacedOnWrite) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/local.json";
    for (const char* content : {"not json", "[1,2]", "{\"ov.desktop.key\":", ""}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        LocalStorageFile local(path);
        EXPECT_EQ(local.read("key"), std::nullopt) << content;
        ASSERT_TRUE(local.write("key", Json(true)));
        EXPECT_TRUE(local.read("key")->view().asBool()) << content;
    }
}

// What the tracker keeps between runs is for its owner's eyes only, also where an earlier run
// left the file or its folder readable by everyone.
TEST(SecurityLocalStorageFile, TheFileAndItsFolderAreTheOwnersOnly) {
    using orvanta::testing::modeOf;
    const orvanta::testing::ScopedUmask noUmask(0);
    QTemporaryDir dir;
    const QString folder = dir.path() + "/data";
    const QString path = folder + "/local.json";
    LocalStorageFile local(path);
    ASSERT_TRUE(local.write("ov.device", Json::string("d-1")));
    EXPECT_EQ(modeOf(folder.toStdString()), "700");
    EXPECT_EQ(modeOf(path.toStdString()), "600");

    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther));
    ASSERT_TRUE(
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    ASSERT_TRUE(local.write("ov.device", Json::string("d-2")));
    EXPECT_EQ(modeOf(folder.toStdString()), "700");
    EXPECT_EQ(modeOf(path.toStdString()), "600");
    EXPECT_EQ(local.read("ov.device")->asString(), "d-2");
}

TEST(SessionStorage, ForgetsRemovedKeys) {
    SessionStorage session;
    session.write("ov.link", parseJson(R"({"nonce":"n"})"));
    EXPECT_TRUE(session.read("ov.link"));
    session.write("ov.link", std::nullopt);
    EXPECT_EQ(session.read("ov.link"), std::nullopt);
}

}  // namespace
}  // namespace orvanta::tracker

/*
 * Checks the Linux helpers that build desktop entries and write them to disk. The parameterized
 * cases cover how a program path is quoted in an Exec line, the DefaultApplication fixture covers
 * edits of a mimeapps.list, and the remaining tests cover writing files and links. Everything on
 * disk happens in a temporary folder that goes with its test. The helpers under test answer
 * std::nullopt on success and an error text otherwise, except desktopExecValue, where std::nullopt
 * means the path was refused.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/linux/desktop_entry.h"
#include "support/qt_printers.h"

namespace orvanta::platform {
namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// text comparison.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Makes the parent folders first, so a test can name a path in a folder that does not exist yet.
// The assertion needs a void function and ends only this helper, not the test that called it.
void write(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

struct ExecCase {
    const char* name;
    QString program;
    QString exec;  // empty: refused
    bool plain;    // the program's path stands in the line as it is
};

// GoogleTest finds this by its name and prints the case's name in a failure instead of the
// struct's raw bytes.
void PrintTo(const ExecCase& c, std::ostream* out) {
    *out << c.name;
}

class DesktopExec : public testing::TestWithParam<ExecCase> {};

TEST_P(DesktopExec, QuotesOnlyWhatMustBeQuotedAndNoCharacterChangesWhatRuns) {
    const ExecCase& c = GetParam();
    // The first list holds literal words, the second field codes that must stay live: in
    // /opt/100%u/orvanta the percent sign is doubled, while the %u at the end is left alone.
    const std::optional<QString> exec =
        desktopExecValue({c.program, QStringLiteral("--minimized")}, {QStringLiteral("%u")});
    if (c.exec.isEmpty()) {
        EXPECT_EQ(exec, std::nullopt);
    } else {
        EXPECT_EQ(exec, c.exec);
    }
    // Plain is stricter than unquoted: the path with 100%u needs no quotes but is altered by the
    // doubling, so it does not count as plain.
    EXPECT_EQ(isPlainExecWord(c.program), c.plain);
}

// Escaping happens twice, once for the quoted argument and once for the entry's string value. A
// quote or dollar sign therefore gets two backslashes, and a single backslash becomes four. A
// single quote or a space needs only the surrounding quotes, and a newline or tab refuses the
// whole value.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopExec,
    testing::Values(
        ExecCase{"plain", "/opt/orvanta/orvanta", "/opt/orvanta/orvanta --minimized %u", true},
        ExecCase{"space", "/opt/my apps/orvanta", R"("/opt/my apps/orvanta" --minimized %u)",
                 false},
        ExecCase{"shell_characters", "/opt/$(rm -rf ~)`x`;|&/orvanta",
                 R"("/opt/\\$(rm -rf ~)\\`x\\`;|&/orvanta" --minimized %u)", false},
        ExecCase{"quote", "/opt/a\"b/orvanta", R"("/opt/a\\"b/orvanta" --minimized %u)", false},
        ExecCase{"single_quote", "/opt/bob's/orvanta", R"("/opt/bob's/orvanta" --minimized %u)",
                 false},
        ExecCase{"backslash", "/opt/a\\b/orvanta", R"("/opt/a\\\\b/orvanta" --minimized %u)",
                 false},
        ExecCase{"percent_is_no_field_code", "/opt/100%u/orvanta",
                 "/opt/100%%u/orvanta --minimized %u", false},
        ExecCase{"non_ascii", "/opt/\u00f6rvanta/orvanta",
                 "/opt/\u00f6rvanta/orvanta --minimized %u", true},
        ExecCase{"empty", "", R"("" --minimized %u)", false},
        ExecCase{"newline_refused", "/opt/a\nb/orvanta", "", false},
        ExecCase{"tab_refused", "/opt/a\tb/orvanta", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopEntry, IsAnApplicationEntryWithItsExtraLines) {
    EXPECT_EQ(desktopEntry("Orvanta", "\"/opt/orvanta\" %u", {"NoDisplay=true"}),
              "[Desktop Entry]\nType=Application\nName=Orvanta\nExec=\"/opt/orvanta\" %u\n"
              "NoDisplay=true\n");
}

class DefaultApplication : public testing::Test {
protected:
    // A null string means that no file exists beforehand; any other text is written first. Returns
    // the file's content after the change.
    QString set(const QString& before) {
        if (!before.isNull()) write(path, before);
        EXPECT_EQ(setDefaultApplication(path, "x-scheme-handler/orvanta", "orvanta.desktop"),
                  std::nullopt);
        return readAll(path);
    }

    QTemporaryDir directory;
    // Built from directory, so it must be declared after it. The config folder does not exist at
    // first, which leaves its creation to the code under test.
    QString path = directory.path() + "/config/mimeapps.list";
};

TEST_F(DefaultApplication, CreatesTheListWhenThereIsNone) {
    EXPECT_EQ(set(QString()),
              "[Default Applications]\nx-scheme-handler/orvanta=orvanta.desktop;\n");
}

// The new line goes right under the section's heading, ahead of the comment and the entries
// already there.
TEST_F(DefaultApplication, AddsToTheSectionAndKeepsEveryOtherLine) {
    EXPECT_EQ(set("[Added Associations]\ntext/plain=vim.desktop;\n\n[Default Applications]\n"
                  "# mine\ntext/html=firefox.desktop;\n"),
              "[Added Associations]\ntext/plain=vim.desktop;\n\n[Default Applications]\n"
              "x-scheme-handler/orvanta=orvanta.desktop;\n# mine\ntext/html=firefox.desktop;\n");
}

// The old line is found despite the spaces around its equals sign. The same key under Removed
// Associations belongs to another section and must stay.
TEST_F(DefaultApplication, ReplacesAnEarlierDefaultForTheScheme) {
    EXPECT_EQ(set("[Default Applications]\nx-scheme-handler/orvanta = old.desktop;\n"
                  "[Removed Associations]\nx-scheme-handler/orvanta=orvanta.desktop;\n"),
              "[Default Applications]\nx-scheme-handler/orvanta=orvanta.desktop;\n"
              "[Removed Associations]\nx-scheme-handler/orvanta=orvanta.desktop;\n");
}

// The input lacks a final newline: it must be added before the blank line and the new heading, or
// the heading would run into the last entry.
TEST_F(DefaultApplication, AppendsTheSectionAfterOthers) {
    EXPECT_EQ(set("[Added Associations]\ntext/plain=vim.desktop;"),
              "[Added Associations]\ntext/plain=vim.desktop;\n\n[Default Applications]\n"
              "x-scheme-handler/orvanta=orvanta.desktop;\n");
}

TEST(WriteFileIfChanged, LeavesAnUnchangedFileAlone) {
    QTemporaryDir directory;
    const QString path = directory.path() + "/a/b/entry.desktop";
    ASSERT_EQ(writeFileIfChanged(path, "one"), std::nullopt);
    const QDateTime written = QFileInfo(path).lastModified();
    EXPECT_EQ(writeFileIfChanged(path, "one"), std::nullopt);
    // An equal modification time stands for a write that did not happen.
    EXPECT_EQ(QFileInfo(path).lastModified(), written);
    EXPECT_EQ(writeFileIfChanged(path, "two"), std::nullopt);
    EXPECT_EQ(readAll(path), "two");
}

TEST(WriteLinkIfChanged, MakesTheLinkAndPointsItElsewhereInPlace) {
    QTemporaryDir directory;
    const QString link = directory.path() + "/a/b/orvanta";
    ASSERT_EQ(writeLinkIfChanged(link, "/opt/one/orvanta"), std::nullopt);
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), "/opt/one/orvanta");
    EXPECT_EQ(writeLinkIfChanged(link, "/opt/one/orvanta"), std::nullopt);
    ASSERT_EQ(writeLinkIfChanged(link, "/opt/my apps/orvanta"), std::nullopt);
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), "/opt/my apps/orvanta");
    // The targets do not exist, and QDir lists broken links only with the System flag. A single
    // entry shows that replacing the link left no temporary name beside it.
    EXPECT_EQ(QDir(directory.path() + "/a/b")
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{"orvanta"});
}

TEST(WriteFileIfChanged, FailsWithThePathWhenTheFolderCannotBeMade) {
    QTemporaryDir directory;
    // A regular file stands where the parent folder should be, so the folder cannot be made,
    // whatever rights the user running the test has.
    write(directory.path() + "/file", "x");
    const Failure failure = writeFileIfChanged(directory.path() + "/file/entry.desktop", "x");
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find(directory.path().toStdString() + "/file"), std::string::npos);
}

}  // namespace
}  // namespace orvanta::platform

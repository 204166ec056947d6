// The run record support asks for: its one-line form, its place below the state folder, the
// rotation that keeps it small, and the links and odd files it never follows or writes into.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/run_log.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "text/log.h"
#include "text/utf8.h"

namespace {

namespace fs = std::filesystem;

class RunLogTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_root.IsValid()); }

    std::wstring Folder() const { return m_root.WidePathOf("state/velmora-launcher"); }
    fs::path LogFile() const { return m_root.PathOf("state/velmora-launcher/launcher.log"); }

    TempDir m_root;
};

TEST_F(RunLogTest, RecordHoldsEveryFieldOnOneLine) {
    RunRecord record;
    record.version = "1.0.0.38";
    record.url = L"http://127.0.0.1:8080/";
    record.path = Utf8ToWide(std::string_view("/games/Jeux\n\xe9t\xe9/"));
    record.switches = "--console --yes";
    record.outcome = "installer-failed";
    record.exitStatus = 2;
    record.installerStatus = 5;
    record.failure = MakeFailure(FailureClass::kHttpStatus, 404, "Not Found", L"p1.bin");
    record.deltas = "1 built, 1 fell back; first fall-back: w.pak: bad delta";
    const std::string line = FormatRunRecord(record, 1796774400);  // 2026-12-09 00:00:00 UTC
    EXPECT_EQ(line.rfind("2026-12-09T00:00:00Z velmora-launcher 1.0.0.38 exit=2 "
                         "outcome=installer-failed installer=5 url=\"http://127.0.0.1:8080/\" "
                         "path=\"/games/Jeux?\xef\xbf\xbdt\xef\xbf\xbd/\" "
                         "switches=\"--console --yes\" cause=\"",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find("404"), std::string::npos);
    EXPECT_NE(line.find(" deltas=\"1 built, 1 fell back; first fall-back: w.pak: bad delta\""),
              std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

// What the console refuses is refused here too, from the path and from the catalogue (the
// cause's subject), and no address keeps its user name or password.
TEST_F(RunLogTest, RecordKeepsNoControlsAndNoCredentials) {
    const struct {
        std::wstring path;
        std::wstring url;
        std::wstring subject;
        std::string expected;
    } cases[] = {
        {L"/g/\u009b2J", L"http://h/", L"",
         "path=\"/g/\xef\xbf\xbd"
         "2J\""},
        {L"/g/a\u0085b\u2028c\u2029", L"http://h/", L"",
         "path=\"/g/a\xef\xbf\xbd"
         "b\xef\xbf\xbd"
         "c\xef\xbf\xbd\""},
        {L"/g", L"http://h/", L"p\u009b1.bin",
         "p\xef\xbf\xbd"
         "1.bin"},
        {L"/g", L"http://user:secret@host:8080/v2/", L"", "url=\"http://***@host:8080/v2/\""},
        {L"/g", L"https://a@b@host/", L"https://u:p@host/patchinfo.xml",
         "url=\"https://***@host/\""},
        {L"/g", L"http://host/at@sign/", L"", "url=\"http://host/at@sign/\""},
    };
    for (const auto& c : cases) {
        RunRecord record;
        record.path = c.path;
        record.url = c.url;
        if (!c.subject.empty())
            record.failure = MakeFailure(FailureClass::kHttpStatus, 404, "Not Found", c.subject);
        const std::string line = FormatRunRecord(record, 0);
        EXPECT_NE(line.find(c.expected), std::string::npos) << line;
        for (const char* raw :
             {"\xc2\x9b", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9", "secret", "u:p@"})
            EXPECT_EQ(line.find(raw), std::string::npos) << raw << " in " << line;
    }
}

// Every class of failure has words of its own in the record (kUntrusted is the last class).
TEST_F(RunLogTest, EveryCauseIsNamedInTheRecord) {
    std::set<std::string> seen;
    for (int cause = 1; cause <= static_cast<int>(FailureClass::kUntrusted); ++cause) {
        RunRecord record;
        record.failure.cause = static_cast<FailureClass>(cause);
        const std::string line = FormatRunRecord(record, 0);
        const std::string name = line.substr(line.find(" cause=") + 1);
        EXPECT_EQ(name.find("unknown"), std::string::npos) << cause;
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    EXPECT_TRUE(seen.count("cause=\"catalogue signature refused\""));
}

TEST_F(RunLogTest, RecordWithoutInstallerOrCauseLeavesThemOut) {
    RunRecord record;
    record.outcome = "game-started";
    const std::string line = FormatRunRecord(record, 0);
    EXPECT_EQ(line.find("installer="), std::string::npos);
    EXPECT_EQ(line.find("cause="), std::string::npos);
    EXPECT_EQ(line.find("switches="), std::string::npos);
}

TEST_F(RunLogTest, LinesAreAppendedInAFolderMadeOnTheWay) {
    ASSERT_TRUE(AppendRunLog(Folder(), "first"));
    ASSERT_TRUE(AppendRunLog(Folder(), "second"));
    EXPECT_EQ(FileContents(LogFile()), "first\nsecond\n");
}

TEST_F(RunLogTest, FullLogMovesToTheOldNameAndANewOneBegins) {
    ASSERT_TRUE(AppendRunLog(Folder(), "one", 8));
    ASSERT_TRUE(AppendRunLog(Folder(), "two", 8));
    // Now 8 bytes: the next line starts a fresh file.
    ASSERT_TRUE(AppendRunLog(Folder(), "three", 8));
    EXPECT_EQ(FileContents(LogFile()), "three\n");
    EXPECT_EQ(m_root.ReadFile("state/velmora-launcher/launcher.log.1"), "one\ntwo\n");
    // Once more: the oldest lines go.
    ASSERT_TRUE(AppendRunLog(Folder(), "four", 4));
    EXPECT_EQ(FileContents(LogFile()), "four\n");
    EXPECT_EQ(m_root.ReadFile("state/velmora-launcher/launcher.log.1"), "three\n");
}

TEST_F(RunLogTest, LinkAtTheLogsNameIsReplacedNeverFollowed) {
    ASSERT_TRUE(m_root.WriteFile("precious.txt", "keep"));
    fs::create_directories(m_root.PathOf("state/velmora-launcher"));
    fs::create_symlink(m_root.PathOf("precious.txt"), LogFile());
    ASSERT_TRUE(AppendRunLog(Folder(), "line"));
    EXPECT_EQ(m_root.ReadFile("precious.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(LogFile()));
    EXPECT_EQ(FileContents(LogFile()), "line\n");
}

TEST_F(RunLogTest, FifoAtTheLogsNameIsLeftAndNothingBlocks) {
    fs::create_directories(m_root.PathOf("state/velmora-launcher"));
    ASSERT_EQ(mkfifo(LogFile().c_str(), 0600), 0);
    EXPECT_FALSE(AppendRunLog(Folder(), "line"));
    EXPECT_TRUE(fs::is_fifo(LogFile()));
}

TEST_F(RunLogTest, FolderBelowTheStateFolder) {
    std::wstring folder;
    {
        ScopedEnv state("XDG_STATE_HOME", m_root.NarrowPathOf("state"));
        ASSERT_TRUE(RunLogFolder(folder));
        EXPECT_EQ(folder, Folder());
    }
    ScopedEnv relative("XDG_STATE_HOME", "relative/state");
    ScopedEnv home("HOME", m_root.NarrowPath());
    ASSERT_TRUE(RunLogFolder(folder));
    EXPECT_EQ(folder, m_root.WidePathOf(".local/state/velmora-launcher"));
}

TEST_F(RunLogTest, VerboseComesFromTheSwitchOrVelmoraDebug) {
    {
        ScopedEnv debug("VELMORA_DEBUG", std::nullopt);
        EXPECT_TRUE(VerboseRequested(true));
        EXPECT_FALSE(VerboseRequested(false));
    }
    ScopedEnv debug("VELMORA_DEBUG", "1");
    EXPECT_TRUE(VerboseRequested(false));
    ScopedEnv other("VELMORA_DEBUG", "yes");
    EXPECT_FALSE(VerboseRequested(false));
}

// --- The facade other layers log through ---------------------------------------------------

std::string* g_lines = nullptr;
void Collect(std::string_view line) {
    *g_lines += std::string(line) + "|";
}

TEST(LogFacadeTest, LinesReachTheSinkWhileOneIsSet) {
    std::string lines;
    g_lines = &lines;
    LogLine("dropped %d", 1);
    EXPECT_FALSE(LogEnabled());
    SetLogSink(Collect);
    EXPECT_TRUE(LogEnabled());
    LogLine("status %d for %s", 404, "p1.bin");
    LogLine("%s", std::string(1000, 'z').c_str());
    SetLogSink(nullptr);
    LogLine("dropped %d", 2);
    g_lines = nullptr;
    EXPECT_EQ(lines, "status 404 for p1.bin|" + std::string(1000, 'z') + "|");
    EXPECT_EQ(LogText(Utf8ToWide(std::string_view("a\xe9"))), "a\xef\xbf\xbd");
}

}  // namespace

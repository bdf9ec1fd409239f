// The audit trail: one chained line a record, written by several processes at once, purged to
// its retention with the chain still whole; what the tool and the settings put in it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/e2e_support.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "proof/audit.h"
#include "store/config.h"

using namespace e2e;

namespace {

std::vector<std::string> LinesOf(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(ReadText(path));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream f(path, std::ios::trunc);
  for (const std::string& l : lines) f << l << "\n";
}

AuditRecord Listen(int logger) {
  AuditRecord r;
  r.kind = "listen";
  r.user = "operator";
  r.address = "192.0.2.7";
  r.logger = logger;
  r.span = true;
  r.from = TimeMake(TimeDayOfDate(2026, 7, 3), 10 * 3600000);
  r.to = TimeAdd(r.from, TimeMake(0, 60000));
  return r;
}

TEST(Audit, EachLineChainsToTheOneBeforeAndAChangeBreaksIt) {
  TempDir dir;
  std::string path = dir.path + AUDIT_FILE;
  for (int i = 0; i < 4; i++) ASSERT_EQ(AuditAppend(path.c_str(), Listen(i)), 0);
  std::vector<std::string> problems;
  EXPECT_EQ(AuditCheck(path.c_str(), &problems), 4);
  EXPECT_TRUE(problems.empty()) << problems[0];
  std::vector<std::string> lines = LinesOf(path);
  EXPECT_NE(lines[2].find("\"kind\": \"listen\", \"user\": \"operator\", \"address\": \"192.0.2.7\", \"logger\": 2, "
                          "\"from\": \"2026-07-03 10:00:00.000\", \"to\": \"2026-07-03 10:01:00.000\""),
            std::string::npos) << lines[2];
  struct Case {
    const char* what;
    std::vector<std::string> (*change)(std::vector<std::string>);
  } cases[] = {
      {"a line edited", [](std::vector<std::string> l) { l[1].replace(l[1].find("192.0.2.7"), 9, "192.0.2.8"); return l; }},
      {"a line taken out", [](std::vector<std::string> l) { l.erase(l.begin() + 1); return l; }},
      {"a line put in", [](std::vector<std::string> l) { l.insert(l.begin() + 2, l[1]); return l; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLines(path, c.change(lines));
    problems.clear();
    AuditCheck(path.c_str(), &problems);
    EXPECT_FALSE(problems.empty());
  }
  EXPECT_EQ(AuditCheck((dir.path + "none").c_str(), &problems), -1);
}

TEST(Audit, WritersInSeveralProcessesKeepOneChain) {
  TempDir dir;
  std::string path = dir.path + AUDIT_FILE;
  const int writers = 4, each = 50;
  std::vector<pid_t> pids;
  for (int w = 0; w < writers; w++) {
    pid_t p = fork();
    if (p == 0) {
      for (int i = 0; i < each; i++) AuditAppend(path.c_str(), Listen(w));
      _exit(0);
    }
    pids.push_back(p);
  }
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  std::vector<std::string> problems;
  EXPECT_EQ(AuditCheck(path.c_str(), &problems), writers * each);
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << problems[0];
}

TEST(Audit, APurgeKeepsTheChainOfWhatIsLeft) {
  TempDir dir;
  std::string path = dir.path + AUDIT_FILE;
  ClockSetVirtual(ClockLocal{2026, 7, 3, 10, 0, 0, 0});
  for (int day = 0; day < 6; day++) {
    ASSERT_EQ(AuditAppend(path.c_str(), Listen(0)), 0);
    ASSERT_EQ(AuditAppend(path.c_str(), Listen(1)), 0);
    ClockAdvanceTo(ClockMonoMs() + 86400000);
  }
  TimeStamp now = TimeNow();
  ASSERT_EQ(AuditPurge(path.c_str(), TimeDiff(now, TimeMake(3, 0))), 0);  // the last three days stay
  std::vector<std::string> lines = LinesOf(path);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[0].find("\"kind\": \"purged\", \"count\": 6"), std::string::npos) << lines[0];
  std::vector<std::string> problems;
  EXPECT_EQ(AuditCheck(path.c_str(), &problems), 7);
  EXPECT_TRUE(problems.empty()) << problems[0];
  // Purged again a day later: the old head goes, the new one vouches for the rest.
  ASSERT_EQ(AuditAppend(path.c_str(), Listen(2)), 0);
  ASSERT_EQ(AuditPurge(path.c_str(), TimeDiff(now, TimeMake(2, 0))), 0);
  lines = LinesOf(path);
  EXPECT_EQ(lines.size(), 6u);
  problems.clear();
  AuditCheck(path.c_str(), &problems);
  EXPECT_TRUE(problems.empty()) << problems[0];
  ClockSetReal();
}

// What a user of the tool did, and a setting changed by a save, each once with its span or line.
TEST(Audit, ExportsHoldsAndSettingsAreRecorded) {
  TempDir dir;
  std::string wav = dir.path + "prog.wav", store = dir.path + "store/";
  ASSERT_TRUE(ProgrammeWavWrite(wav, CYCLE_SECONDS));
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-03 10:20:00",
                                     "--sim-seconds", "120", "--sim-input", wav});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  const std::string tool = std::string(KV_TOOL_PATH) + "/kestrivon-tool", cfg = dir.path + "kestrivon.cfg";
  int rc = -1;
  std::string out = ShellRun("'" + tool + "' export-audio --config '" + cfg + "' '2026-07-03 10:20:10' '2026-07-03 10:20:40' '" +
                                 dir.path + "block.wav'", &rc);
  ASSERT_EQ(rc, 0) << out;
  out = ShellRun("'" + tool + "' hold add '2026-07-03 10:20:00' '2026-07-03 10:21:00' --reason 'Complaint 9' --config '" + cfg + "'", &rc);
  ASSERT_EQ(rc, 0) << out;
  out = ShellRun("'" + tool + "' hold release 1 --config '" + cfg + "'", &rc);
  ASSERT_EQ(rc, 0) << out;
  std::string trail = ReadText(dir.path + AUDIT_FILE);
  EXPECT_EQ(CountOf(trail, "\"kind\": \"start\""), 1) << trail;
  EXPECT_EQ(CountOf(trail, "\"kind\": \"stop\""), 1) << trail;
  EXPECT_EQ(CountOf(trail, "\"kind\": \"export-audio\", \"user\": \"" + AuditUserName() +
                               "\", \"logger\": 0, \"from\": \"2026-07-03 10:20:10.000\", \"to\": \"2026-07-03 10:20:40.000\", "
                               "\"output\": \"" + dir.path + "block.wav\""), 1) << trail;
  EXPECT_EQ(CountOf(trail, "\"kind\": \"hold-add\""), 1) << trail;
  EXPECT_EQ(CountOf(trail, "\"line\": \"1\", \"reason\": \"Complaint 9\""), 1) << trail;
  EXPECT_EQ(CountOf(trail, "\"kind\": \"hold-release\""), 1) << trail;
  out = ShellRun("'" + tool + "' verify --config '" + cfg + "'", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("verify: audit trail "), std::string::npos) << out;

  // A save that changes one folder line: one record naming the line, its old and new text.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  ASSERT_EQ(ConfigLoad(), 0);
  snprintf(Loggers[0].storagePaths[1], LOGGER_PATH_SIZE, "/srv/audio/");
  ASSERT_EQ(ConfigSave(), 0);
  ASSERT_EQ(chdir(here), 0);
  trail = ReadText(dir.path + AUDIT_FILE);
  EXPECT_EQ(CountOf(trail, "\"kind\": \"setting\""), 1) << trail;
  EXPECT_EQ(CountOf(trail, "\"line\": \"LOGR 0 AUDO\", \"old\": \"AUDO {}\", \"new\": \"AUDO {/srv/audio/}\""), 1) << trail;
}

}  // namespace

// The logger proving its own record: with a key beside its configuration, every hour that
// closes is in its day's manifest, each finished day is signed, and the tool's check holds
// until a byte of the record changes.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

TEST(RecordProof, ADayOfHoursIsListedSignedAndChecked) {
  TempDir dir;
  std::string wav = dir.path + "prog.wav", store = dir.path + "store/";
  ASSERT_TRUE(ProgrammeWavWrite(wav, CYCLE_SECONDS));
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  const std::string tool = std::string(KV_TOOL_PATH) + "/kestrivon-tool", cfg = dir.path + "kestrivon.cfg";
  int rc = -1;
  std::string out = ShellRun("'" + tool + "' keygen --config '" + cfg + "'", &rc);
  ASSERT_EQ(rc, 0) << out;
  // 22:30 to 01:30 of the next day: hours 22 and 23 close in the first day, 00 in the second.
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-03 22:30:00",
                                     "--sim-seconds", "10800", "--sim-input", wav});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::string first = ReadText(store + "20260703.sha256"), second = ReadText(store + "20260704.sha256");
  EXPECT_NE(first.find("  20260703_22.PCM\n"), std::string::npos) << first;
  EXPECT_NE(first.find("  20260703_23.PCM\n"), std::string::npos) << first;
  EXPECT_EQ(second.rfind("# previous 20260703.sha256 ", 0), 0u) << second;
  EXPECT_NE(second.find("  20260704_01.PCM\n"), std::string::npos) << "the hour closed by the stop: " << second;
  out = ShellRun("cd '" + store + "' && sha256sum -c 20260703.sha256 20260704.sha256", &rc);
  EXPECT_EQ(rc, 0) << out;
  out = ShellRun("minisign -Vm '" + store + "20260703.sha256' -p '" + dir.path + "kestrivon.pub'", &rc);
  EXPECT_EQ(rc, 0) << out;
  // The check of the whole record, then of a span; then one byte of an hour changed.
  out = ShellRun("'" + tool + "' verify --config '" + cfg + "'", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("4 hour files, 2 manifests, 1 signatures checked: all hold"), std::string::npos) << out;
  out = ShellRun("'" + tool + "' verify --config '" + cfg + "' '2026-07-03 23:10:00' '2026-07-04 00:00:00'", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("1 hour files"), std::string::npos) << out;
  {
    std::fstream f(store + "20260703_23.PCM", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(5000);
    f.put('\x7f');
  }
  out = ShellRun("'" + tool + "' verify --config '" + cfg + "'", &rc);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("changed hour file " + store + "20260703_23.PCM"), std::string::npos) << out;
}

}  // namespace

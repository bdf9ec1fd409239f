// Sidecars: each closed hour file's UTC start, format, length, the stretches stored as padding
// and why, and its SHA-256, agreeing with the file itself.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

std::string Field(const std::string& json, const std::string& name) {
  std::smatch m;
  std::regex re("\"" + name + "\": (\"[^\"]*\"|-?[0-9]+)");
  return std::regex_search(json, m, re) ? m[1].str() : "";
}

TEST(Sidecar, EveryHourFileHasOneThatAgreesWithIt) {
  TempDir dir;
  std::string wav = dir.path + "prog.wav", store = dir.path + "store/";
  ASSERT_TRUE(ProgrammeWavWrite(wav, CYCLE_SECONDS));
  std::filesystem::create_directory(store);
  ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0);
  auto run = [&](const char* clock, int seconds, const std::vector<std::string>& env) {
    RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-clock", std::string("2026-07-03 ") + clock,
                                       "--sim-seconds", std::to_string(seconds), "--sim-input", wav},
                            env);
    ASSERT_EQ(r.exitCode, 0) << r.console;
  };
  // 10:20-10:30, a restart 10:40-11:05 with the input hung for 30 s from 10:50 (recorded as
  // silence in its place) and the disk full for 20 s from 11:02.
  run("10:20:00", 600, {});
  std::string steps = dir.path + "steps.txt";
  std::ofstream(steps) << "1320 space " << store << " full\n1340 space " << store << " real\n";
  run("10:40:00", 1500, {"KESTRIVON_TEST_FS_STEPS=" + steps, "KESTRIVON_TEST_INPUT_STALL=600-630"});
  struct Want {
    const char* file;
    int64_t frames;
    std::vector<std::string> gaps;  // "utc_start ms why"
  } wants[] = {
      {"20260703_10.PCM", 3600LL * RATE,
       {"2026-07-03T10:00:00.000Z 1200000 start", "2026-07-03T10:30:00.000Z 600000 restart",
        "2026-07-03T10:50:00.000Z 30000 input"}},
      {"20260703_11.PCM", 300LL * RATE, {"2026-07-03T11:02:00.000Z 20000 outage"}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.file);
    std::string path = store + w.file, json = ReadText(path + ".json");
    ASSERT_FALSE(json.empty());
    int rc = -1;
    std::string sum = ShellRun("sha256sum '" + path + "'", &rc);
    EXPECT_EQ(Field(json, "sha256"), "\"" + sum.substr(0, 64) + "\"");
    EXPECT_EQ(Field(json, "format"), "\"PCM LOG\"");
    EXPECT_EQ(Field(json, "rate"), "32000");
    EXPECT_EQ(Field(json, "channels"), "2");
    int64_t frames = int64_t(FileBytes(path).size() - 44) / 2;
    EXPECT_EQ(Field(json, "frames"), std::to_string(frames)) << "the sidecar's length is the file's";
    EXPECT_NEAR(double(frames), double(w.frames), RATE * 0.1);
    EXPECT_EQ(Field(json, "utc_start"), std::string("\"2026-07-03T") + w.file[9] + w.file[10] + ":00:00.000Z\"");
    std::regex gap("\\{\"utc_start\": \"([^\"]+)\", \"ms\": ([0-9]+), \"why\": \"([a-z]+)\"\\}");
    std::vector<std::string> got;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), gap); it != std::sregex_iterator(); ++it) {
      // Within a tick of its moment and length: the padding is placed by the recorder's clock.
      got.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str());
    }
    ASSERT_EQ(got.size(), w.gaps.size()) << json;
    for (size_t i = 0; i < got.size(); i++) {
      std::istringstream g(got[i]), e(w.gaps[i]);
      std::string gt, et, gw, ew;
      int64_t gms, ems;
      g >> gt >> gms >> gw;
      e >> et >> ems >> ew;
      EXPECT_EQ(gw, ew) << got[i];
      auto msOf = [](const std::string& t) {  // "YYYY-MM-DDTHH:MM:SS.mmmZ" of one day
        return std::stoll(t.substr(11, 2)) * 3600000 + std::stoll(t.substr(14, 2)) * 60000 +
               std::stoll(t.substr(17, 2)) * 1000 + std::stoll(t.substr(20, 3));
      };
      EXPECT_EQ(gt.substr(0, 10), et.substr(0, 10)) << got[i];
      EXPECT_NEAR(double(msOf(gt)), double(msOf(et)), 1100.0) << got[i];
      EXPECT_NEAR(double(gms), double(ems), 1100.0) << got[i];
    }
  }
  // An old file's sidecar made again: the same length and SHA-256, no gaps claimed.
  std::string old = store + "20260703_10.PCM.json", was = ReadText(old);
  std::filesystem::remove(old);
  int rc = -1;
  std::string out = ShellRun("'" + std::string(KV_TOOL_PATH) + "/kestrivon-tool' sidecar '" + store + "20260703_10.PCM'", &rc);
  ASSERT_EQ(rc, 0) << out;
  std::string again = ReadText(old);
  EXPECT_EQ(Field(again, "sha256"), Field(was, "sha256"));
  EXPECT_EQ(Field(again, "frames"), Field(was, "frames"));
  EXPECT_EQ(again.find("\"gaps\""), std::string::npos) << again;
}

}  // namespace

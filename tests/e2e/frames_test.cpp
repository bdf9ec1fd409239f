// End to end on the virtual clock with a counter input: every frame of the input carries its own
// index, so each stored frame is found to the sample. After a folder remade, a failed hour
// change, a hung input and a stop (at any moment, also just after the hour), every frame sits at
// its moment in its own hour's file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "audio/codec.h"
#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

const char* const DAY = "2026-07-03";
constexpr int64_t PERIOD = 65536;  // the counter's frames before it repeats (the WAV loops)
constexpr int64_t HOUR = 3600LL * RATE;

// Input frame i: the left sample is i times an odd number (so i mod 65536 reads back from
// it), the right a hash of i (noise, so a window of it is found again by correlation through
// a lossy codec); both jump across the whole range, so a quantising codec keeps every window
// of frames unlike its neighbours.
inline void CounterFrame(int64_t i, int16_t* left, int16_t* right) {
  uint32_t k = (uint32_t)(i % PERIOD);
  *left = (int16_t)(uint16_t)(k * 40503u);
  uint32_t x = k * 0x9E3779B1u;
  x ^= x >> 15;
  x *= 0x85EBCA77u;
  x ^= x >> 13;
  *right = (int16_t)(uint16_t)(x >> 16);
}

struct Format {
  const char* name;
  bool exact;  // the decoded frames are the input's (through the codec) to the sample
};
const Format kFormats[] = {{"PCM 16Bit", true}, {"PCM LOG", true}, {"MP3 64K", false}};

class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    wav = dir.path + "counter.wav";
    ASSERT_TRUE(WavWrite(wav, (int)(PERIOD / RATE) + 1, CounterFrame));
    // Exactly one period, so the loop goes on counting.
    std::vector<uint8_t> b = FileBytes(wav);
    b.resize(44 + PERIOD * 4);
    uint32_t data = PERIOD * 4;
    memcpy(&b[40], &data, 4);
    uint32_t riff = 36 + data;
    memcpy(&b[4], &riff, 4);
    std::ofstream(wav, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    store = dir.path + "store/";
  }

  // A fresh run of the format from clock (HH:MM:SS) for seconds, with the file-system steps.
  RunResult Run(const Format& f, const std::string& clock, int seconds,
                const std::vector<std::string>& steps, const std::vector<std::string>& env = {},
                bool folder = true, int uid = -1) {
    std::filesystem::remove_all(store);
    std::filesystem::remove(dir.path + "kestrivon.dat");
    if (folder) {
      std::filesystem::create_directories(store);
      if (uid >= 0) {
        EXPECT_EQ(chown(store.c_str(), (uid_t)uid, (gid_t)uid), 0);
      }
    }
    ConfigWrite(dir.path, {store}, f.name, 35, 0);
    std::string script = dir.path + "steps.txt";
    std::ofstream s(script);
    for (std::string line : steps) {
      size_t at = line.find("STORE");
      if (at != std::string::npos) line.replace(at, 5, store);
      s << line << "\n";
    }
    s.close();
    std::vector<std::string> args = {"--headless", "--dir", dir.path, "--sim-clock",
                                     std::string(DAY) + " " + clock, "--sim-seconds",
                                     std::to_string(seconds), "--sim-input", wav};
    std::vector<std::string> all = {"KESTRIVON_TEST_FS_STEPS=" + script};
    all.insert(all.end(), env.begin(), env.end());
    format = f;
    return LoggerRun(dir.path, args, all, 0, uid);
  }

  static std::string HourPath(int hour, const std::string& folder) {
    char name[40];
    snprintf(name, sizeof name, "20260703_%02d.PCM", hour);
    return folder + name;
  }

  // The hour file decoded to 16-bit stereo frames from the hour's start (the tool's decode:
  // what playback and exports hear). Empty when there is no such file.
  std::vector<int16_t> Decoded(int hour, const std::string& folder = "") {
    std::string path = HourPath(hour, folder.empty() ? store : folder);
    if (!FileExists(path)) return {};
    std::string out = dir.path + "decoded.wav";
    std::string cmd = std::string(KV_TOOL_PATH) + "/kestrivon-tool decode " + path + " " + out +
                      " 2>" + dir.path + "tool.txt";
    EXPECT_EQ(system(cmd.c_str()), 0) << ReadText(dir.path + "tool.txt");
    return WavSamples(out);
  }

  // What the input's frame i is once through the format's codec, as left and right.
  void Expected(int64_t i, int16_t* lr) {
    CounterFrame(((i % PERIOD) + PERIOD) % PERIOD, &lr[0], &lr[1]);
    if (strcmp(format.name, "PCM LOG") == 0) {
      uint8_t code[2];
      LogEncode(code, lr, 2);
      LogDecode(lr, code, 2);
    }
  }

  // How many frames late the audio at hour frame h of d is, against the input that began at
  // hour frame base: 0 when it sits at its moment. Exact formats must match the input frame
  // for frame; MP3 is located by correlation. INT64_MIN when it is no input near there.
  int64_t LateBy(const std::vector<int16_t>& d, int64_t h, int64_t base) {
    const int64_t n = 512, reach = RATE;
    if (h < 0 || (h + n) * 2 > (int64_t)d.size()) return INT64_MIN;
    auto matches = [&](int64_t lag) {
      for (int64_t j = 0; j < n; j++) {
        int16_t lr[2];
        Expected(h + j - lag - base, lr);
        if (d[2 * (h + j)] != lr[0] || d[2 * (h + j) + 1] != lr[1]) return false;
      }
      return true;
    };
    if (format.exact && matches(0)) return 0;
    // The lag of the strongest normalised correlation on the right channel (the hash).
    std::vector<double> want((size_t)(n + 2 * reach));
    for (int64_t j = 0; j < n + 2 * reach; j++) {
      int16_t lr[2];
      Expected(h - reach + j - base, lr);
      want[(size_t)j] = lr[1];
    }
    double energy = 0;
    for (int64_t j = 0; j < n; j++) energy += (double)d[2 * (h + j) + 1] * d[2 * (h + j) + 1];
    double best = 0;
    int64_t bestLag = INT64_MIN;
    double window = 0;  // the energy of want over the window of the lag, kept running
    for (int64_t j = 0; j < n; j++) window += want[(size_t)(j + 2 * reach)] * want[(size_t)(j + 2 * reach)];
    for (int64_t lag = -reach; lag <= reach; lag++) {
      const double* w = &want[(size_t)(reach - lag)];
      if (lag > -reach) {
        window += w[0] * w[0] - w[n] * w[n];
      }
      double c = 0;
      for (int64_t j = 0; j < n; j++) c += (double)d[2 * (h + j) + 1] * w[j];
      double r = window > 0 && energy > 0 ? c / std::sqrt(energy * window) : 0;
      if (r > best) {
        best = r;
        bestLag = lag;
      }
    }
    // Noise against the input at a wrong lag correlates about 0.05 over 512 frames.
    if (bestLag == INT64_MIN || best < 0.4) return INT64_MIN;
    if (format.exact && !matches(bestLag)) return INT64_MIN;
    return bestLag;
  }

  // Expects the audio at second `at` of the hour to be the input at its moment, the input having
  // begun at second `start` of the hour. MP3 keeps its encoder's offset through a file: there
  // the audio is to sit within a millisecond of where it sat at second `ref` (before a fault).
  void ExpectAtMoment(const std::vector<int16_t>& d, double at, double start, double ref = -1) {
    int64_t base = (int64_t)std::llround(start * RATE);
    int64_t late = LateBy(d, (int64_t)std::llround(at * RATE), base);
    ASSERT_NE(late, INT64_MIN) << "no input near its moment at " << at << " s";
    if (format.exact) {
      EXPECT_EQ(late, 0) << "at " << at << " s the audio is " << late << " frames late";
      return;
    }
    int64_t before = ref < 0 ? 0 : LateBy(d, (int64_t)std::llround(ref * RATE), base);
    ASSERT_NE(before, INT64_MIN) << "no input near its moment at " << ref << " s";
    EXPECT_LE(std::abs(late - before), RATE / 1000)
        << "at " << at << " s the audio is " << late << " frames late, at " << ref << " s " << before;
  }

  // Expects [from, to) seconds of the hour to be silence.
  void ExpectSilent(const std::vector<int16_t>& d, double from, double to) {
    // MP3 rings into the silence at its edges (its filter bank), and never decodes to zeros.
    double edge = format.exact ? 0 : 0.05;
    size_t a = (size_t)((from + edge) * RATE) * 2, b = (size_t)((to - edge) * RATE) * 2;
    ASSERT_LE(b, d.size());
    int64_t loud = 0;
    for (size_t i = a; i < b; i++) loud += std::abs(d[i]) > (format.exact ? 0 : 64);
    EXPECT_EQ(loud, 0) << "samples not silent in " << from << "-" << to << " s";
  }

  // Expects the hour to last seconds: to the frame for PCM; MP3 ends with the frame that holds
  // the last sample, so no more than one frame and its codec delay longer.
  void ExpectSeconds(const std::vector<int16_t>& d, double seconds) {
    int64_t frames = (int64_t)d.size() / 2, want = (int64_t)std::llround(seconds * RATE);
    if (format.exact) {
      EXPECT_EQ(frames, want) << "the file lasts " << (double)frames / RATE << " s";
    } else {
      EXPECT_GE(frames, want) << "the file lasts " << (double)frames / RATE << " s";
      EXPECT_LE(frames, want + 1152 + 1105) << "the file lasts " << (double)frames / RATE << " s";
    }
  }

  // A stretch of an hour file its sidecar lists: the UTC time of day it begins, ms, why.
  struct Gap {
    std::string at;
    int64_t ms;
    std::string why;
  };

  // Expects the sidecar of the hour's file to list these gaps, each to within 100 ms.
  void ExpectGaps(int hour, const std::vector<Gap>& want) {
    SCOPED_TRACE("sidecar of hour " + std::to_string(hour));
    std::string json = ReadText(HourPath(hour, store) + ".json");
    ASSERT_FALSE(json.empty()) << "no sidecar";
    std::regex re("\\{\"utc_start\": \"[0-9-]+T([0-9:.]+)Z\", \"ms\": ([0-9]+), \"why\": \"([a-z]+)\"\\}");
    std::vector<Gap> got;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), re); it != std::sregex_iterator(); ++it) {
      got.push_back({(*it)[1].str(), std::stoll((*it)[2].str()), (*it)[3].str()});
    }
    ASSERT_EQ(got.size(), want.size()) << json;
    auto msOf = [](const std::string& t) {  // HH:MM:SS.mmm
      return std::stoll(t.substr(0, 2)) * 3600000 + std::stoll(t.substr(3, 2)) * 60000 +
             std::stoll(t.substr(6, 2)) * 1000 + std::stoll(t.substr(9, 3));
    };
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_EQ(got[i].why, want[i].why) << json;
      EXPECT_NEAR((double)msOf(got[i].at), (double)msOf(want[i].at), 100.0) << json;
      EXPECT_NEAR((double)got[i].ms, (double)want[i].ms, 100.0) << json;
    }
  }

  TempDir dir;
  std::string wav, store;
  Format format{};
};

// The storage folder is removed (or moved away) at 10:59:40 and made again at 10:59:42: the
// file made at the next look takes the audio from where the old one stopped, and so does the
// next hour; what went before the fault stays at its moment.
TEST_F(Frames, FolderRemadeKeepsEveryFrameAtItsMoment) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    bool movedAway;  // the old file lives on in store.old/
  };
  const Case cases[] = {
      {"removed", {"10 remove STORE", "12 mkdir STORE"}, false},
      {"moved away", {"10 rename store store.old", "12 mkdir STORE"}, true},
  };
  for (const Case& c : cases) {
    for (const Format& f : kFormats) {
      SCOPED_TRACE(std::string(c.name) + ", " + f.name);
      std::filesystem::remove_all(dir.path + "store.old");
      RunResult r = Run(f, "10:59:30", 40, c.steps);
      ASSERT_EQ(r.exitCode, 0) << r.console;
      if (c.movedAway) {
        std::vector<int16_t> old = Decoded(10, dir.path + "store.old/");
        ExpectAtMoment(old, 3575.0, 3570.0);
        ExpectAtMoment(old, 3579.5, 3570.0, 3575.0);
      }
      std::vector<int16_t> d10 = Decoded(10), d11 = Decoded(11);
      ASSERT_GE(d10.size(), (size_t)2 * (HOUR - RATE)) << r.console;
      ExpectAtMoment(d10, 3590.0, 3570.0);
      ExpectAtMoment(d10, 3599.9, 3570.0, 3590.0);
      ExpectAtMoment(d11, 1.0, -30.0);
      ExpectAtMoment(d11, 9.9, -30.0, 1.0);
    }
  }
}

// No file can take hour 11 at its change: the audio captured meanwhile is kept and stored at
// its moment when the retry opens the file.
TEST_F(Frames, FailedHourChangeKeepsWhatWasCaptured) {
  struct Case {
    const char* name;
    bool folder;
    bool asUser;
    std::vector<std::string> steps;
    double resumed;  // the second of hour 11 by which the file is open
  };
  const Case cases[] = {
      {"full disk", true, false, {"4.5 space STORE 0", "11 space STORE real"}, 11},
      {"folder at 11:00:10", false, false, {"15 mkdir STORE"}, 16},
      {"permission flip", true, true, {"4 chmod 555 STORE", "11 chmod 755 STORE"}, 11},  // last: may skip
  };
  for (const Case& c : cases) {
    for (const Format& f : kFormats) {
      SCOPED_TRACE(std::string(c.name) + ", " + f.name);
      int uid = c.asUser ? UnprivilegedUser() : -1;
      RunResult r = Run(f, "10:59:55", 25, c.steps, {}, c.folder, uid);
      if (r.exitCode == RUN_NO_USER) GTEST_SKIP() << "cannot run as another user here";
      ASSERT_EQ(r.exitCode, 0) << r.console;
      std::vector<int16_t> d11 = Decoded(11);
      ASSERT_GT(d11.size(), (size_t)2 * 19 * RATE) << r.console;
      for (double at : {0.0, 0.5, 4.0, 8.5, c.resumed - 1, c.resumed + 2, 19.9}) ExpectAtMoment(d11, at, -5.0);
      ExpectSeconds(d11, 20.0);
      if (c.folder) {
        std::vector<int16_t> d10 = Decoded(10);
        ExpectSeconds(d10, 3600.0);
        ExpectAtMoment(d10, 3599.9, 3595.0, 3597.0);
      }
    }
  }
}

// An orderly stop stores what the input captured up to the stop: the end of the run (as the
// window's quit), TERM, INT and HUP alike.
TEST_F(Frames, StopStoresEverythingUpToIt) {
  struct Case {
    const char* name;
    const char* step;  // a signal step, or null for the end of the run
  };
  const Case cases[] = {
      {"end of the run", nullptr}, {"TERM", "35 signal TERM"}, {"INT", "35 signal INT"}, {"HUP", "35 signal HUP"}};
  for (const Case& c : cases) {
    for (const Format& f : kFormats) {
      if (c.step != nullptr && !f.exact) continue;  // one stop path is enough for MP3
      SCOPED_TRACE(std::string(c.name) + ", " + f.name);
      std::vector<std::string> steps;
      if (c.step != nullptr) steps.push_back(c.step);
      RunResult r = Run(f, "10:59:55", c.step != nullptr ? 40 : 35, steps);
      ASSERT_EQ(r.exitCode, 0) << r.console;
      std::vector<int16_t> d11 = Decoded(11);
      ExpectSeconds(d11, 30.0);
      ExpectAtMoment(d11, 30.0 - 512.0 / RATE, -5.0);
    }
  }
}

// The input hangs for 20 s (10:59:20 to 10:59:40): that time is silence at its place and
// everything after it sits at its moment, into the next hour.
TEST_F(Frames, HungInputLeavesSilenceInItsPlace) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    RunResult r = Run(f, "10:59:00", 90, {}, {"KESTRIVON_TEST_INPUT_STALL=20-40"});
    ASSERT_EQ(r.exitCode, 0) << r.console;
    std::vector<int16_t> d10 = Decoded(10), d11 = Decoded(11);
    ASSERT_GE(d10.size(), (size_t)2 * (HOUR - RATE)) << r.console;
    ExpectAtMoment(d10, 3550.0, 3540.0, 3550.0);
    ExpectAtMoment(d10, 3560.0 - 512.0 / RATE, 3540.0, 3550.0);
    ExpectSilent(d10, 3560.0, 3580.0);
    ExpectAtMoment(d10, 3580.0, 3540.0, 3550.0);
    ExpectAtMoment(d10, 3581.0, 3540.0, 3550.0);
    ExpectAtMoment(d10, 3599.9, 3540.0, 3550.0);
    ExpectSeconds(d10, 3600.0);
    ExpectAtMoment(d11, 20.0, -60.0);
    ExpectSeconds(d11, 30.0);
  }
}

// The input hangs for a minute across the hour change (10:59:20 to 11:00:20): the silence owed
// for it is stored at its moments, the part before the change at the end of hour 10's file, the
// rest at the start of hour 11's, and each file lists its part as a gap of the input's. So too
// when hour 11's file opens late (the disk full from 10:59:59.5 to 11:00:06).
TEST_F(Frames, HungInputAcrossTheHourLeavesSilenceInEachHour) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
  };
  const Case cases[] = {{"hang alone", {}}, {"disk full at the change", {"59.5 space STORE 0", "66 space STORE real"}}};
  const Format formats[] = {{"PCM 16Bit", true}, {"PCM LOG", true}, {"PCM DELTA4:1", true}, {"MP3 64K", false}};
  for (const Case& c : cases) {
    for (const Format& f : formats) {
      SCOPED_TRACE(std::string(c.name) + ", " + f.name);
      RunResult r = Run(f, "10:59:00", 90, c.steps, {"KESTRIVON_TEST_INPUT_STALL=20-80"});
      ASSERT_EQ(r.exitCode, 0) << r.console;
      std::vector<int16_t> d10 = Decoded(10), d11 = Decoded(11);
      ASSERT_GE(d10.size(), (size_t)2 * (HOUR - RATE)) << r.console;
      ExpectAtMoment(d10, 3550.0, 3540.0, 3550.0);
      ExpectAtMoment(d10, 3560.0 - 512.0 / RATE, 3540.0, 3550.0);
      ExpectSilent(d10, 3560.0, 3600.0);
      ExpectSeconds(d10, 3600.0);
      ASSERT_GE(d11.size(), (size_t)2 * 29 * RATE) << r.console;
      ExpectSilent(d11, 0.0, 20.0);
      ExpectAtMoment(d11, 20.0, -60.0);
      ExpectAtMoment(d11, 29.0, -60.0);
      ExpectSeconds(d11, 30.0);
      const std::vector<Gap> want10 = {{"10:00:00.000", 3540000, "start"}, {"10:59:20.000", 40000, "input"}};
      const std::vector<Gap> want11 = {{"11:00:00.000", 20000, "input"}};
      ExpectGaps(10, want10);
      ExpectGaps(11, want11);
    }
  }
}

// A HUP 30 ms after 21:00:00, before the tick (due at 50 ms) has changed the hour: the frames of
// hour 21 go into a file of hour 21, and hour 20's file ends at its hour.
TEST_F(Frames, StopJustAfterTheHourStoresEachFrameInItsHour) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    RunResult r = Run(f, "20:59:54.95", 10, {"5.08 signal HUP"});
    ASSERT_EQ(r.exitCode, 0) << r.console;
    std::vector<int16_t> d20 = Decoded(20), d21 = Decoded(21);
    ExpectSeconds(d20, 3600.0);
    ExpectAtMoment(d20, 3600.0 - 512.0 / RATE, 3594.95, 3597.0);
    ASSERT_FALSE(d21.empty()) << "no file of hour 21\n" << r.console;
    if (f.exact) {
      ExpectSeconds(d21, 0.030);
      ExpectAtMoment(d21, 0.030 - 512.0 / RATE, -5.05);
    }
  }
}

}  // namespace

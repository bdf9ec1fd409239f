// End to end: the built logger runs a simulated programme with dead air, restored programme,
// contacts and an hour change, its HOOK command and HURL webhook set, and what the command saw
// and a loopback listener received is held against the event log it saved.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <climits>
#include <set>
#include <thread>

#include "alarms/http_listener.h"
#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

// What an alarm is held against: the second it names, type, mask and text.
struct Seen {
  int64_t seconds;
  int type, mask;
  std::string kind, text;
  // kind is left out because it follows from type and text; Hooked and Posted check it for each
  // event as they read it. It is still printed when a comparison fails.
  bool operator==(const Seen& o) const {
    return seconds == o.seconds && type == o.type && mask == o.mask && text == o.text;
  }
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.seconds << " " << s.type << " " << s.mask << " " << s.kind << " " << s.text;
}

// The expected kind is worked out here separately from the logger, with the type as index into the
// table. Type 9 is settled by its text before the lookup, so the table's entry for it is only a
// placeholder. Types outside 0 to 10 count as "error".
const char* KindOf(int type, const std::string& text) {
  static const char* const kinds[] = {"hour", "dead-air", "dead-air", "dead-air", "restored", "restored",
                                      "restored", "external", "error", "voice", "restart"};
  if (type == 9) return text.find("Voice") != std::string::npos ? "voice" : "music";
  return type >= 0 && type <= 10 ? kinds[type] : "error";
}

int64_t SecondsOfText(const std::string& t) {  // "YYYY-MM-DD HH:MM:SS.mmm"
  int y, mo, d, h, mi, s, ms;
  // All seven fields must be read, or the result is -1, which matches no logged event. The
  // milliseconds are read but dropped, as the comparison is by whole seconds.
  if (sscanf(t.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms) != 7) return -1;
  return SecondsOf(y, mo, d, h, mi, s);
}

// The value of "name": in a webhook body (a number, or a string without escapes here).
std::string JsonField(const std::string& body, const std::string& name) {
  size_t at = body.find("\"" + name + "\": ");
  if (at == std::string::npos) return "?";
  // The four extra characters are the two quotes, the colon and the blank: for "type": 7 the step
  // is 8 and lands on the 7. A missing name gives "?", which makes std::stoi throw in Posted where
  // a number is expected.
  at += name.size() + 4;
  if (body[at] == '"') return body.substr(at + 1, body.find('"', at + 1) - at - 1);
  return body.substr(at, body.find_first_of(",}", at) - at);
}

class E2EAlarms : public ::testing::Test {
 protected:
  void SetUp() override {
    wav = dir.path + "prog.wav";
    ASSERT_TRUE(ProgrammeWavWrite(wav, CYCLE_SECONDS));
    store = dir.path + "store/";
    std::filesystem::create_directory(store);
    hookScript = dir.path + "hook.sh";
    std::ofstream(hookScript) << "printf '%s|%s|%s|%s|%s|%s|%s\\n' \"$KESTRIVON_LOGGER\" \"$KESTRIVON_TIME\" "
                                 "\"$KESTRIVON_TYPE\" \"$KESTRIVON_KIND\" \"$KESTRIVON_CHANNELS\" "
                                 "\"$KESTRIVON_STATION\" \"$KESTRIVON_TEXT\" >> "
                              << dir.path << "hooks.txt\n";
    std::ofstream(dir.path + "lines.txt") << "10.05 CTS HIGH\n15.05 CTS LOW\n";
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    hostName = host;
  }
  void Config(const std::string& hook, const std::string& url, bool all = false,
              const std::string& extra = "") {
    std::string word = all ? "all " : "";
    ConfigWrite(dir.path, {store}, "PCM LOG", 35, 0,
                "HOOK " + word + "{" + hook + "}\nHURL " + word + "{" + url + "}\n" + extra);
  }
  std::vector<std::string> SimArgs(const std::string& clock, int seconds) {
    return {"--headless", "--dir", dir.path, "--sim-clock", "2026-07-03 " + clock, "--sim-seconds",
            std::to_string(seconds), "--sim-input", wav, "--sim-lines", dir.path + "lines.txt"};
  }
  // The saved events the alarms take (voice and music only with all), oldest first, from a
  // second on: one alarm for the events of one dead air or restored programme on several
  // channels at one moment (the stereo event's type, the masks and texts joined).
  std::vector<Seen> Logged(int64_t from = 0, bool all = false) {
    std::vector<LoggedEvent> log = EventLogRead(dir.path + "kestrivon.dat");
    std::vector<Seen> out;
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if ((it->type() == 9 && !all) || it->seconds < from) continue;
      Seen s{it->seconds, it->type(), it->mask, KindOf(it->type(), it->text), it->text};
      bool change = s.kind == "dead-air" || s.kind == "restored";
      if (change && !out.empty() && out.back().kind == s.kind && out.back().seconds == s.seconds &&
          (out.back().mask & s.mask) == 0) {
        out.back().mask |= s.mask;
        if (s.mask & 1) out.back().type = s.type;
        out.back().text += "; " + s.text;
        continue;
      }
      out.push_back(s);
    }
    return out;
  }
  // The hook runs in the order their lines were written, each checked for its fixed fields.
  std::vector<Seen> Hooked() {
    std::vector<Seen> out;
    std::istringstream in(ReadText(dir.path + "hooks.txt"));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f;
      size_t at = 0;
      for (size_t bar; f.size() < 6 && (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
        f.push_back(line.substr(at, bar - at));
      if (f.size() < 6) {
        ADD_FAILURE() << "hook line " << line;
        continue;
      }
      std::string text = line.substr(at);
      EXPECT_EQ(f[0], "0") << line;
      EXPECT_EQ(f[5], station) << line;
      out.push_back({SecondsOfText(f[1]), std::stoi(f[2]), std::stoi(f[4]), f[3], text});
      EXPECT_EQ(f[3], KindOf(out.back().type, text)) << line;
    }
    return out;
  }
  std::vector<Seen> Posted(const std::vector<std::string>& bodies) {
    std::vector<Seen> out;
    for (const std::string& b : bodies) {
      EXPECT_EQ(b.rfind("{\"logger\": 0, \"time\": \"", 0), 0u) << b;
      EXPECT_EQ(JsonField(b, "host"), hostName) << b;
      EXPECT_EQ(JsonField(b, "station"), station) << b;
      out.push_back({SecondsOfText(JsonField(b, "time")), std::stoi(JsonField(b, "type")),
                     std::stoi(JsonField(b, "channels")), JsonField(b, "kind"), JsonField(b, "text")});
      EXPECT_EQ(out.back().kind, KindOf(out.back().type, out.back().text)) << b;
    }
    return out;
  }
  TempDir dir;
  std::string wav, store, hookScript, hostName, station;
};

}  // namespace

TEST_F(E2EAlarms, HookAndWebhookGetEveryEventOfASimulatedRunInOrder) {
  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "all" : "plain");
    std::filesystem::remove(dir.path + "kestrivon.dat");
    std::filesystem::remove(dir.path + "hooks.txt");
    std::filesystem::remove_all(store);
    std::filesystem::create_directory(store);
    HttpListener listener;
    station = "Studio One";
    Config("/bin/sh " + hookScript, listener.Url(), all, "CHNS {" + station + "}\n");
    // From 10:59:20: speech, contacts, dead air at 10:59:55, the hour, programme at 11:00:25.
    RunResult r = LoggerRun(dir.path, SimArgs("10:59:20", 70));
    ASSERT_EQ(r.exitCode, 0) << r.console;
    std::vector<Seen> logged = Logged(0, all);
    std::set<std::string> kinds;
    for (const Seen& s : logged) kinds.insert(s.kind);
    // The run's end is the "Logger stopped" event, of the restart kind.
    std::set<std::string> want = {"hour", "dead-air", "restored", "external", "restart"};
    if (all) want.insert("voice");
    EXPECT_EQ(kinds, want) << r.console;
    EXPECT_EQ(CountOf(r.console, "- - NEW Hour - - "), 2) << r.console;
    EXPECT_GE(CountOf(r.console, ": Voice"), 1) << r.console;

    EXPECT_EQ(Posted(listener.Bodies()), logged) << r.console;
    // The one dead air on L, R and S: one alarm of all three channels, and so its end.
    for (const char* kind : {"dead-air", "restored"}) {
      std::vector<Seen> posted = Posted(listener.Bodies());
      int count = 0, stereo = 0;
      for (const Seen& p : posted) {
        if (p.kind != kind || p.seconds < SecondsOf(2026, 7, 3, 10, 59, 30)) continue;
        count++;
        stereo += p.mask == 7 && (p.type == 3 || p.type == 6);
      }
      EXPECT_EQ(count, 1) << kind << "\n" << r.console;
      EXPECT_EQ(stereo, 1) << kind;
    }
    // Four hooks may run at once: each line is in place or up to three places early.
    std::vector<Seen> hooked = Hooked();
    ASSERT_EQ(hooked.size(), logged.size()) << r.console;
    std::vector<Seen> sortedHooked = hooked, sortedLogged = logged;
    auto byKey = [](const Seen& a, const Seen& b) {
      return std::tie(a.seconds, a.type, a.mask, a.text) < std::tie(b.seconds, b.type, b.mask, b.text);
    };
    std::sort(sortedHooked.begin(), sortedHooked.end(), byKey);
    std::sort(sortedLogged.begin(), sortedLogged.end(), byKey);
    EXPECT_EQ(sortedHooked, sortedLogged);
    for (size_t i = 0; i < hooked.size(); i++) {
      size_t at = std::find(logged.begin(), logged.end(), hooked[i]) - logged.begin();
      EXPECT_LE(at, i + 3) << hooked[i];
    }
    EXPECT_EQ(ReadText(dir.path + "kestrivon.spool").find("E "), std::string::npos)
        << "everything was delivered";
  }
}

TEST_F(E2EAlarms, AListenerThatFailsForAWhileLosesNothingAndKeepsTheOrder) {
  // Under the real clock, so the run lasts the retry pauses (1 s, then 2 s).
  HttpListener listener(2);
  Config("", listener.Url());
  // Replaces the contacts written by SetUp. The temporary stream closes at the end of the
  // statement, so the file is complete before the logger starts.
  std::ofstream(dir.path + "lines.txt") << "1.0 CTS HIGH\n2.0 CTS LOW\n3.0 CTS HIGH\n4.5 CTS LOW\n";
  RunResult r = LoggerRun(dir.path, {"--headless", "--dir", dir.path, "--sim-seconds", "7",
                                     "--sim-input", wav, "--sim-lines", dir.path + "lines.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::vector<Seen> logged = Logged();
  EXPECT_EQ(CountOf(r.console, "CTS line"), 4) << r.console;
  EXPECT_EQ(Posted(listener.Bodies()), logged) << r.console;
  // One request for each event, plus the two that were refused and sent again.
  EXPECT_EQ(listener.Requests(), (int)logged.size() + 2);
  // The address as far as its port: its path may hold a secret.
  std::string shown = listener.Url().substr(0, listener.Url().find("/alarm"));
  EXPECT_NE(r.console.find("Webhook: " + shown + ": HTTP status 503; "), std::string::npos)
      << r.console;
  EXPECT_NE(r.console.find("Webhook: delivered again after 2 failed tries"), std::string::npos)
      << r.console;
}

TEST_F(E2EAlarms, AKillWithEventsInTheSpoolLosesNoneAndSendsNoneTwice) {
  std::vector<std::string> delivered, pending;
  {
    // Takes three, then refuses everything: the rest wait in the spool when the kill comes.
    HttpListener listener(0, 3);
    Config("", listener.Url());
    // A whole day is asked for so that the run does not end by itself before the kill.
    pid_t pid = LoggerSpawn(dir.path, SimArgs("10:00:00", 86400));
    ASSERT_GT(pid, 0);
    bool spooled = WaitUntil([&] {
      // More than three requests means that a refusal has happened. Five entries less the three
      // delivered leave the two or more pending ones required below.
      return listener.Requests() > 3 && CountOf(ReadText(dir.path + "kestrivon.spool"), "\nE ") >= 5;
    }, 60000);
    // SIGKILL gives the logger no chance to tidy up, so the spool must already be complete on its
    // own. The process is ended and reaped before the assertion on spooled, which would otherwise
    // leave it running when it fails.
    kill(pid, SIGKILL);
    LoggerWait(pid);
    ASSERT_TRUE(spooled) << ReadText(dir.path + "console.txt");
    delivered = listener.Bodies();
    ASSERT_EQ(delivered.size(), 3u);
    // What the spool holds unacknowledged, in order.
    std::istringstream in(ReadText(dir.path + "kestrivon.spool"));
    std::vector<std::pair<std::string, std::string>> entries;
    std::set<std::string> acked;
    for (std::string line; std::getline(in, line);) {
      // The number runs from the third character to the next blank, or to the end of the line when
      // there is none. An 'A' line cancels the 'E' line of the same number; what follows the
      // number on an 'E' line is the body as it will be posted.
      std::string seq = line.substr(2, line.find(' ', 2) - 2);
      if (line[0] == 'A') acked.insert(seq);
      if (line[0] == 'E') entries.push_back({seq, line.substr(line.find(' ', 2) + 1)});
    }
    for (auto& e : entries)
      if (!acked.count(e.first)) pending.push_back(e.second);
    ASSERT_GE(pending.size(), 2u);
  }
  HttpListener listener;
  Config("", listener.Url());
  RunResult r = LoggerRun(dir.path, SimArgs("12:00:00", 5));
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_NE(r.console.find("Webhook: " + std::to_string(pending.size()) + " events from an earlier run are sent first"),
            std::string::npos) << r.console;
  std::vector<std::string> got = listener.Bodies();
  ASSERT_GE(got.size(), pending.size());
  // Compared byte for byte and in spool order: the restart must send the stored bodies unchanged,
  // ahead of anything new.
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + (long)pending.size()), pending);
  // After them the second run's own events, each once; none of the first three again.
  std::vector<std::string> fresh(got.begin() + (long)pending.size(), got.end());
  // The cut at 12:00:00 keeps the first run's events, logged from 10:00:00 on, out of the
  // comparison.
  EXPECT_EQ(Posted(fresh), Logged(SecondsOf(2026, 7, 3, 12, 0, 0))) << r.console;
  for (const std::string& d : delivered) EXPECT_EQ(std::count(got.begin(), got.end(), d), 0) << d;
  std::set<std::string> unique(got.begin(), got.end());
  // No body may arrive twice, neither among the pending ones nor between them and the new run's.
  EXPECT_EQ(unique.size(), got.size());
}

TEST_F(E2EAlarms, AKillAfterTheAlarmsHeardOfEventsLeavesThemAllInTheLogOnce) {
  // Under the real clock, the webhook's listener down: the events wait in the spool, long
  // before the minute's save, when the kill comes.
  std::string deadUrl;
  {
    HttpListener gone;
    deadUrl = gone.Url();
  }
  Config("", deadUrl);
  std::ofstream(dir.path + "lines.txt") << "1.0 CTS HIGH\n1.6 CTS LOW\n2.2 CTS HIGH\n2.8 CTS LOW\n";
  std::vector<std::string> args = {"--headless", "--dir", dir.path, "--sim-input", wav,
                                   "--sim-lines", dir.path + "lines.txt"};
  pid_t pid = LoggerSpawn(dir.path, args);
  ASSERT_GT(pid, 0);
  bool spooled = WaitUntil([&] { return CountOf(ReadText(dir.path + "kestrivon.spool"), "CTS line") >= 4; });
  kill(pid, SIGKILL);
  LoggerWait(pid);
  ASSERT_TRUE(spooled) << ReadText(dir.path + "console.txt");
  // Before any restart the log's export already has them, from the journal beside it.
  std::string tsv = dir.path + "out.tsv";
  std::string tool = std::string(KV_TOOL_PATH) + "/kestrivon-tool export-log '" + dir.path +
                     "kestrivon.dat' '" + tsv + "' 2>/dev/null";
  ASSERT_EQ(system(tool.c_str()), 0) << tool;
  EXPECT_EQ(CountOf(ReadText(tsv), "CTS line"), 4) << ReadText(tsv);

  HttpListener listener;
  Config("", listener.Url());
  args.push_back("--sim-seconds");
  args.push_back("3");
  std::ofstream(dir.path + "lines.txt") << "# none\n";
  RunResult r = LoggerRun(dir.path, args);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  std::vector<Seen> posted = Posted(listener.Bodies());
  std::vector<Seen> logged = Logged();
  int contacts = 0;
  for (const Seen& p : posted) {
    contacts += p.text.find("CTS line") != std::string::npos;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), p), 1) << p << "\n" << r.console;
  }
  EXPECT_EQ(contacts, 4) << r.console;
  // The log holds each event once, delivered or not.
  for (const Seen& l : logged) EXPECT_EQ(std::count(logged.begin(), logged.end(), l), 1) << l;
}

TEST_F(E2EAlarms, AHookThatHangsOrIsMissingNeverStopsTheRecording) {
  struct Case {
    std::string command;
    const char* says;
  } cases[] = {
      {"/bin/sleep 3600", "HOOK /bin/sleep killed at shutdown (hour - - NEW Hour - - "},
      {dir.path + "no-such-hook --flag", "no-such-hook cannot be started: not found; no alarm runs it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::filesystem::remove_all(store);
    std::filesystem::create_directory(store);
    std::filesystem::remove(dir.path + "kestrivon.dat");
    Config(c.command, "");
    RunResult r = LoggerRun(dir.path, SimArgs("10:00:00", 20));
    EXPECT_EQ(r.exitCode, 0) << r.console;
    EXPECT_NE(r.console.find(c.says), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("CloseRecord"), std::string::npos) << r.console;
    // About twenty seconds at 64000 bytes a second.
    std::vector<uint8_t> hour = FileBytes(store + "20260703_10.PCM");
    EXPECT_GE(hour.size(), (size_t)19 * 64000);
    std::vector<Seen> logged = Logged();
    EXPECT_FALSE(logged.empty());
    // Why it cannot run is said once, as an error event, not once an event.
    int said = 0;
    for (const Seen& s : logged) said += s.type == 8 && s.text.find("no-such-hook: not found") != std::string::npos;
    EXPECT_EQ(said, c.command.find("no-such") != std::string::npos ? 1 : 0) << r.console;
    EXPECT_EQ(CountOf(r.console, "cannot be started"), said) << r.console;
  }
}

TEST_F(E2EAlarms, NotifySaysReadyOnceAndPingsOnlyWhileTheInputDelivers) {
  std::string sock = dir.path + "notify.sock";
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof a.sun_path);
  memcpy(a.sun_path, sock.c_str(), sock.size());
  ASSERT_EQ(bind(fd, (sockaddr*)&a, sizeof a), 0);
  std::vector<std::string> got;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buf[512];
    while (!done) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) got.emplace_back(buf, (size_t)n);
    }
  });
  Config("", "");
  // The input hangs from 20 s to 35 s of the minute.
  RunResult r = LoggerRun(dir.path, SimArgs("10:00:00", 60),
                          {"NOTIFY_SOCKET=" + sock, "KESTRIVON_TEST_INPUT_STALL=20-35",
                           "KESTRIVON_TEST_FREE_SPACE=" + store + "=5000"});
  usleep(100000);
  done = true;
  reader.join();
  close(fd);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  // The pings, counted between the state lines.
  std::vector<std::string> shape;
  for (const std::string& g : got) {
    if (g == "WATCHDOG=1" && !shape.empty() && shape.back().rfind("WATCHDOG=1", 0) == 0) {
      int n = std::stoi(shape.back().substr(11)) + 1;
      shape.back() = "WATCHDOG=1 " + std::to_string(n);
    } else {
      shape.push_back(g == "WATCHDOG=1" ? "WATCHDOG=1 1" : g);
    }
  }
  ASSERT_EQ(shape.size(), 7u) << ::testing::PrintToString(shape);
  EXPECT_EQ(shape[0], "READY=1");
  // 5000 MB free, counted in hours of the "PCM LOG" being recorded (225,000 KB an hour), as the
  // window's free-space figure counts them.
  EXPECT_EQ(shape[1], "STATUS=recording 20260703_10.PCM, " + std::to_string(5000 * 1024 / 225000) + " h left");
  // Up to the stall's detection at 25 s: a ping a second.
  int before = std::stoi(shape[2].substr(11));
  EXPECT_GE(before, 24);
  EXPECT_LE(before, 26);
  EXPECT_EQ(shape[3], "STATUS=REC0: no audio for 5 s");
  EXPECT_EQ(shape[4], shape[1]) << "no ping while the input hangs";
  int after = std::stoi(shape[5].substr(11));
  EXPECT_GE(after, 24);
  EXPECT_LE(after, 26);
  EXPECT_EQ(shape[6], "STOPPING=1");
  EXPECT_EQ(CountOf(r.console, "REC0: no audio for 5 s"), 1) << r.console;
  EXPECT_EQ(CountOf(r.console, "REC0: audio back after 15 s"), 1) << r.console;
  std::vector<Seen> logged = Logged();
  int stall = 0;
  for (const Seen& s : logged) stall += s.text.rfind("REC0: ", 0) == 0 && s.type == 8;
  EXPECT_EQ(stall, 2);
}

TEST_F(E2EAlarms, AStallIsInTheSavedLogBeforeTheWatchdogCouldRestartTheLogger) {
  Config("", "");
  std::ofstream(dir.path + "lines.txt") << "# none\n";
  // Under the real clock: the stall is told 7 s in, long before the minute's save.
  pid_t pid = LoggerSpawn(dir.path, {"--headless", "--dir", dir.path, "--sim-input", wav,
                                     "--sim-lines", dir.path + "lines.txt"},
                          {"KESTRIVON_TEST_INPUT_STALL=2-100000"});
  ASSERT_GT(pid, 0);
  bool told = WaitUntil([&] {
    return ReadText(dir.path + "console.txt").find("REC0: no audio for 5 s") != std::string::npos;
  });
  // The watchdog's kill, long before a minute has gone.
  bool saved = WaitUntil([&] {
    for (const Seen& s : Logged())
      if (s.text == "REC0: no audio for 5 s") return true;
    return false;
  }, 3000);
  // Killed and reaped before the assertions, so that a failed one leaves no logger behind.
  kill(pid, SIGKILL);
  LoggerWait(pid);
  ASSERT_TRUE(told) << ReadText(dir.path + "console.txt");
  EXPECT_TRUE(saved) << ReadText(dir.path + "console.txt");
}

TEST_F(E2EAlarms, UnderTheUnitsUmaskNothingIsWiderThan0640) {
  HttpListener listener;
  Config("", listener.Url());
  mode_t old = umask(027);  // the unit's UMask=0027, inherited by the logger
  RunResult r = LoggerRun(dir.path, SimArgs("10:00:00", 20));
  // The mask belongs to the whole test process, so it is put back before an assertion can leave
  // the function.
  umask(old);
  ASSERT_EQ(r.exitCode, 0) << r.console;
  for (const std::string& f : {store + "20260703_10.PCM", dir.path + "kestrivon.dat",
                               dir.path + "kestrivon.spool"}) {
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
    // Masks out the permitted bits and requires the rest to be zero: 0600 passes, while 0644
    // leaves 004 and fails.
    EXPECT_EQ(st.st_mode & 0777 & ~0640, 0u) << f << " mode " << std::oct << (st.st_mode & 0777);
  }
}

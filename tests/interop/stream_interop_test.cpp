// Stream inputs against real servers on loopback, on the real clock: Icecast fed by ffmpeg
// (outages, a dropped listener, a server restart, titles), an SRT link, RTP L24 with its SDP,
// and addresses that never answer or answer garbage. Every server runs on a free port and is
// stopped by its pid.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "e2e/e2e_support.h"

namespace {

constexpr int RATE = e2e::RATE;  // the logger records 32000 Hz stereo
constexpr int SLOTS = 40;        // the programme's tone changes every second, 40 tones a cycle

double WallNow() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// Starts argv with its output in outPath, as uid when uid >= 0. The pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath, int uid = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(outPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0666);
    if (fd >= 0) dup2(fd, 1), dup2(fd, 2), close(fd);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0), close(null);
    if (uid >= 0 && (setgid(gid_t(uid)) != 0 || setuid(uid_t(uid)) != 0)) _exit(126);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Stops a child by its pid: SIGTERM, then SIGKILL after limitMs. Its exit status.
int Stop(pid_t pid, int limitMs = 5000) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  for (int waited = 0; waited < limitMs; waited += 20) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
  pclose(p);
  return out;
}

// One stored hour: its left channel and the moment of its first sample.
struct Hour {
  std::vector<int16_t> left;
  double startWall = 0;
  double Seconds() const { return double(left.size()) / RATE; }
};

// The newest hour file in dir/audio (PCM 16Bit: a 44-byte RIFF header, then stereo frames).
Hour NewestHour(const std::string& dir) {
  std::string newest;
  for (const auto& e : std::filesystem::directory_iterator(dir + "audio"))
    if (e.path().extension() == ".PCM" && e.path().string() > newest) newest = e.path().string();
  Hour h;
  std::vector<uint8_t> b = e2e::FileBytes(newest);
  for (size_t i = 44; i + 4 <= b.size(); i += 4) h.left.push_back(int16_t(b[i] | b[i + 1] << 8));
  std::string name = std::filesystem::path(newest).filename().string();  // YYYYMMDD_HH.PCM
  tm lt{};
  lt.tm_year = std::stoi(name.substr(0, 4)) - 1900;
  lt.tm_mon = std::stoi(name.substr(4, 2)) - 1;
  lt.tm_mday = std::stoi(name.substr(6, 2));
  lt.tm_hour = std::stoi(name.substr(9, 2));
  lt.tm_isdst = -1;
  h.startWall = double(mktime(&lt));
  return h;
}

// Goertzel power of hz over n samples from at.
double Power(const int16_t* at, int n, double hz) {
  double w = 2 * M_PI * hz / RATE, c = 2 * cos(w), s1 = 0, s2 = 0;
  for (int i = 0; i < n; i++) {
    double s = at[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

double SlotHz(int slot) { return 300.0 + 40.0 * slot; }

// The slot whose tone fills the window clearly (ten times any other), or -1.
int ToneSlot(const int16_t* at, int n) {
  int best = -1;
  double top = 0, second = 0;
  for (int k = 0; k < SLOTS; k++) {
    double p = Power(at, n, SlotHz(k));
    if (p > top) second = top, top = p, best = k;
    else if (p > second) second = p;
  }
  return top > 10 * second && top > 1e12 ? best : -1;
}

bool Silent(const int16_t* at, int n) {
  for (int i = 0; i < n; i++)
    if (at[i] != 0) return false;
  return true;
}

// Runs of exact silence of at least minS seconds, as (start, length) in file seconds.
std::vector<std::pair<double, double>> SilentRuns(const Hour& h, double fromS, double minS) {
  std::vector<std::pair<double, double>> runs;
  size_t i = size_t(fromS * RATE), runStart = 0;
  bool in = false;
  for (; i <= h.left.size(); i++) {
    bool zero = i < h.left.size() && h.left[i] == 0;
    if (zero && !in) in = true, runStart = i;
    if (!zero && in) {
      in = false;
      double len = double(i - runStart) / RATE;
      if (len >= minS) runs.push_back({double(runStart) / RATE, len});
    }
  }
  return runs;
}

// The events of the logger's log, oldest first.
std::vector<e2e::LoggedEvent> Events(const std::string& dir) {
  std::vector<e2e::LoggedEvent> ev = e2e::EventLogRead(dir + "kestrivon.dat");
  std::reverse(ev.begin(), ev.end());
  return ev;
}

// A wall time in the event log's seconds (local time, the logger's day count).
int64_t EventSeconds(double wall) {
  time_t s = time_t(wall);
  tm lt;
  localtime_r(&s, &lt);
  return e2e::SecondsOf(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

class StreamInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp.path + "audio");
    std::filesystem::create_directories(tmp.path + "log");
    // Icecast refuses to run as root: it runs as nobody, and writes its log here.
    chmod(tmp.path.c_str(), 0777);
    chmod((tmp.path + "log").c_str(), 0777);
  }
  void TearDown() override {
    for (pid_t p : children) Stop(p, 2000);
  }

  // The logger, recording PCM 16Bit from url.
  void LoggerStart(const std::string& url) {
    e2e::ConfigWrite(tmp.path, {"audio/"}, "PCM 16Bit", 35, 0, "SRCU {" + url + "}\n");
    logger = e2e::LoggerSpawn(tmp.path, {"--headless", "--dir", tmp.path});
    ASSERT_GT(logger, 0);
  }
  // Stops the logger; the wall times of the signal and of its exit.
  void LoggerStop(double* signalled, double* exited) {
    *signalled = WallNow();
    kill(logger, SIGTERM);
    ASSERT_EQ(e2e::LoggerWait(logger), 0);
    *exited = WallNow();
    logger = -1;
  }
  std::string Console() const { return e2e::ReadText(tmp.path + "console.txt"); }
  pid_t Child(const std::vector<std::string>& args, const std::string& out, int uid = -1) {
    pid_t p = Spawn(args, tmp.path + out, uid);
    children.push_back(p);
    return p;
  }
  void ChildStop(pid_t p) {
    Stop(p);
    children.erase(std::remove(children.begin(), children.end(), p), children.end());
  }

  // The hour file holds exactly the wall time up to the stop: within 50 ms of the moment the
  // logger was told to stop (and no later than its exit).
  void ExpectLengthIsWallTime(const Hour& h, double signalled, double exited) {
    double length = h.Seconds();
    EXPECT_GE(length, signalled - h.startWall - 0.050) << "the hour file is shorter than the wall time";
    EXPECT_LE(length, exited - h.startWall + 0.050) << "the hour file is longer than the wall time";
  }

  // The slot of the tone heard in most clean windows of the last seconds of h.
  static int TailTone(const Hour& h, double seconds, const std::vector<double>& hz) {
    int n = RATE / 4, best = -1;
    std::vector<int> votes(hz.size());
    for (size_t at = h.left.size() - size_t(seconds * RATE); at + size_t(n) <= h.left.size(); at += size_t(n)) {
      double top = 0;
      int k = -1;
      for (size_t i = 0; i < hz.size(); i++) {
        double p = Power(h.left.data() + at, n, hz[i]);
        if (p > top) top = p, k = int(i);
      }
      if (k >= 0 && top > 1e12) votes[size_t(k)]++;
    }
    for (size_t i = 0; i < votes.size(); i++)
      if (best < 0 || votes[i] > votes[size_t(best)]) best = int(i);
    return best >= 0 && votes[size_t(best)] >= int(seconds * 4 * 0.8) ? best : -1;
  }

  e2e::TempDir tmp;
  pid_t logger = -1;
  std::vector<pid_t> children;
};

/*=== Icecast ===*/

struct Icecast {
  int port;
  std::string pass = "srcpw", admin = "admpw";
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string Admin(const std::string& call) const {
    return Shell("curl -s -m 5 -u admin:" + admin + " '" + Base() + "/admin/" + call + "'");
  }
};

void IcecastConfigWrite(const std::string& dir, const Icecast& ice) {
  std::ofstream f(dir + "icecast.xml");
  f << "<icecast><limits><clients>20</clients><sources>2</sources><burst-size>65536</burst-size>"
       "<source-timeout>10</source-timeout></limits>"
       "<authentication><source-password>" << ice.pass << "</source-password><admin-user>admin</admin-user>"
       "<admin-password>" << ice.admin << "</admin-password></authentication>"
       "<hostname>127.0.0.1</hostname><listen-socket><port>" << ice.port
    << "</port><bind-address>127.0.0.1</bind-address></listen-socket><fileserve>0</fileserve>"
       "<paths><basedir>" << dir << "</basedir><logdir>" << dir << "log</logdir></paths>"
       "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel>"
       "</logging></icecast>\n";
}

TEST_F(StreamInterop, IcecastOutagesRestartAndTitlesKeepTheProgrammeAtItsMoment) {
  Icecast ice{e2e::LoopbackFreePort(SOCK_STREAM)};
  IcecastConfigWrite(tmp.path, ice);
  const int asUser = geteuid() == 0 ? 65534 : -1;
  const double epoch = WallNow();
  auto server = [&] {
    pid_t p = Child({"icecast2", "-c", tmp.path + "icecast.xml"}, "icecast.out", asUser);
    bool up = e2e::WaitUntil([&] {
      return Shell("curl -s -m 1 -o /dev/null -w '%{http_code}' " + ice.Base() + "/") != "000";
    }, 10000);
    EXPECT_TRUE(up) << e2e::ReadText(tmp.path + "icecast.out");
    return p;
  };
  // The programme: a tone a second, its slot counted from the test's start whenever the source
  // (re)starts, so each second of programme has its own place in wall time.
  auto source = [&] {
    char expr[256];
    snprintf(expr, sizeof expr, "aevalsrc=0.5*sin(2*PI*(300+40*mod(floor(t+%.3f)\\,%d))*t):s=44100:c=stereo",
             WallNow() - epoch, SLOTS);
    pid_t p = Child({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", expr,
                     "-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3",
                     "icecast://source:" + ice.pass + "@127.0.0.1:" + std::to_string(ice.port) + "/live"},
                    "source.out");
    EXPECT_TRUE(e2e::WaitUntil(
        [&] { return ice.Admin("listclients?mount=/live").find("<source mount=\"/live\">") != std::string::npos; },
        10000))
        << e2e::ReadText(tmp.path + "source.out");
    return p;
  };
  auto at = [&](double s) {
    double wait = epoch + s - WallNow();
    if (wait > 0) usleep(useconds_t(wait * 1e6));
  };
  pid_t srv = server();
  pid_t src = source();
  LoggerStart(ice.Base() + "/live");
  ASSERT_TRUE(e2e::WaitUntil([&] { return Console().find("connected (mp3") != std::string::npos; }, 15000)) << Console();

  at(12);
  double title1 = WallNow();
  ice.Admin("metadata?mount=/live&mode=updinfo&song=First%20Song");
  // The listener dropped while the source goes on: the server's burst on reconnect repeats
  // what was stored already.
  at(18);
  std::string clients = ice.Admin("listclients?mount=/live");
  size_t ua = clients.find("<UserAgent>Kestrivon");
  ASSERT_NE(ua, std::string::npos) << clients;
  size_t id = clients.find("<ID>", ua);
  ASSERT_NE(id, std::string::npos) << clients;
  ice.Admin("killclient?mount=/live&id=" + clients.substr(id + 4, clients.find("</ID>", id) - id - 4));
  // The source away for 10 s.
  at(28);
  ChildStop(src);
  at(38);
  src = source();
  at(46);
  double title2 = WallNow();
  ice.Admin("metadata?mount=/live&mode=updinfo&song=Second%20Song");
  // The server restarted; its source comes back with it.
  at(54);
  ChildStop(src);
  ChildStop(srv);
  srv = server();
  src = source();
  // The server stalls (stopped, its connections open): noticed within 5 s, taken up again when
  // it answers. Its source's backlog comes late then, so the programme is checked before this.
  at(66);
  kill(srv, SIGSTOP);
  at(74);
  kill(srv, SIGCONT);
  at(84);
  double signalled, exited;
  LoggerStop(&signalled, &exited);
  ChildStop(src);
  ChildStop(srv);

  Hour h = NewestHour(tmp.path);
  ExpectLengthIsWallTime(h, signalled, exited);
  std::vector<e2e::LoggedEvent> ev = Events(tmp.path);

  // One lost and one restored event per outage: the dropped listener, the source, the server's
  // restart and its stall.
  std::vector<e2e::LoggedEvent> lost, restored, titles;
  for (const e2e::LoggedEvent& e : ev) {
    if (StartsWith(e.text, "REC0: stream lost: ")) lost.push_back(e);
    if (StartsWith(e.text, "REC0: stream restored after ")) restored.push_back(e);
    if (e.type() == 11) titles.push_back(e);
  }
  ASSERT_EQ(lost.size(), 4u) << Console();
  ASSERT_EQ(restored.size(), 4u) << Console();
  EXPECT_EQ(lost[3].text, "REC0: stream lost: no data for 5 s");
  EXPECT_GE(lost[3].seconds, EventSeconds(epoch + 66 + 4));
  EXPECT_LE(lost[3].seconds, EventSeconds(epoch + 66 + 7)) << "a stalled server is noticed within 5 s";
  // Each restored event gives the silence the outage left in the file, within a second.
  double firstAudio = std::max(0.0, epoch - h.startWall);
  std::vector<std::pair<double, double>> runs = SilentRuns(h, firstAudio + 5, 0.2);
  for (const e2e::LoggedEvent& r : restored) {
    double told = atof(r.text.c_str() + strlen("REC0: stream restored after "));
    double stored = 0;
    for (const auto& run : runs) {
      double end = h.startWall + run.first + run.second;
      if (std::fabs(double(EventSeconds(end) - r.seconds)) <= 2) stored = run.second;
    }
    EXPECT_NEAR(told, stored, 1.0) << r.text;
  }

  // The programme at its moment: each clean second's tone against the wall time it was stored
  // at keeps one latency before and after every outage (a burst stored twice, or kept late,
  // would move it by seconds).
  std::vector<double> lag;  // wall time since epoch minus the tone's slot, mod 40, per window
  std::vector<double> when;
  const int n = RATE / 4;
  const size_t stall = size_t((epoch + 66 - h.startWall) * RATE);
  for (size_t i = size_t((firstAudio + 3) * RATE); i + size_t(n) <= stall; i += size_t(n)) {
    if (Silent(h.left.data() + i, n)) continue;
    int k = ToneSlot(h.left.data() + i, n);
    if (k < 0) continue;
    double wall = h.startWall + double(i + size_t(n) / 2) / RATE - epoch;
    lag.push_back(std::fmod(wall - k + 10 * SLOTS, double(SLOTS)));
    when.push_back(wall);
  }
  ASSERT_GT(lag.size(), 100u);
  std::vector<double> before;
  for (size_t i = 0; i < lag.size(); i++)
    if (when[i] < 17) before.push_back(lag[i]);
  ASSERT_GT(before.size(), 20u);
  std::sort(before.begin(), before.end());
  double low = before[before.size() / 20];
  double high = before[before.size() * 19 / 20];
  EXPECT_LT(high - low, 1.3) << "one latency before the first outage";
  int off = 0, after = 0;
  for (size_t i = 0; i < lag.size(); i++) {
    if (when[i] < 17) continue;
    after++;
    if (lag[i] < low - 0.6 || lag[i] > high + 0.6) {
      if (off++ < 5) ADD_FAILURE() << "at " << when[i] << " s the programme lags " << lag[i] << " s, before " << low << "-" << high;
    }
  }
  EXPECT_GT(after, 60);
  EXPECT_LE(off, after / 50) << "windows away from their moment";

  // Titles: one event each, of their own kind, when their audio was stored.
  ASSERT_EQ(titles.size(), 2u) << Console();
  EXPECT_EQ(titles[0].text, "First Song");
  EXPECT_EQ(titles[1].text, "Second Song");
  EXPECT_EQ(titles[0].mask, 0x10);
  EXPECT_GE(titles[0].seconds, EventSeconds(title1));
  EXPECT_LE(titles[0].seconds, EventSeconds(title1) + 4);
  EXPECT_GE(titles[1].seconds, EventSeconds(title2));
  EXPECT_LE(titles[1].seconds, EventSeconds(title2) + 4);
}

/*=== SRT and RTP ===*/

// A link that ffmpeg serves: SRT as a listener (MPEG-TS with AAC), RTP L24 with its SDP file,
// HLS (one-second AAC segments) from a web server on loopback.
TEST_F(StreamInterop, SrtRtpL24AndHlsLinksAreRecorded) {
  struct Case {
    const char* name;
    int hz;            // the link's tone
    const char* demuxer;
    int recordS;       // how long to record once connected: HLS holds 12 s in hand first
  } cases[] = {{"srt", 880, "mpegts", 7}, {"rtp", 660, "sdp", 7}, {"hls", 1100, "hls", 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp.path + "audio");
    std::filesystem::create_directories(tmp.path + "audio");
    int port = e2e::LoopbackFreePort(SOCK_DGRAM);
    std::string sine = "sine=frequency=" + std::to_string(c.hz) + ":sample_rate=48000", url, sdp = tmp.path + "link.sdp";
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi",
                                     "-i", sine, "-ac", "2"};
    pid_t web = -1;
    if (std::string(c.name) == "srt") {
      url = "srt://127.0.0.1:" + std::to_string(port);
      for (const char* a : {"-c:a", "aac", "-b:a", "96k", "-f", "mpegts"}) args.push_back(a);
      args.push_back(url + "?mode=listener");
    } else if (std::string(c.name) == "hls") {
      int webPort = e2e::LoopbackFreePort(SOCK_STREAM);
      std::filesystem::create_directories(tmp.path + "hls");
      web = Child({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", tmp.path + "hls",
                   std::to_string(webPort)},
                  "web.out");
      url = "http://127.0.0.1:" + std::to_string(webPort) + "/live.m3u8";
      for (const char* a : {"-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "1", "-hls_list_size", "6",
                            "-hls_flags", "delete_segments"})
        args.push_back(a);
      args.push_back(tmp.path + "hls/live.m3u8");
    } else {
      url = sdp;
      for (const char* a : {"-c:a", "pcm_s24be", "-f", "rtp", "-sdp_file"}) args.push_back(a);
      args.push_back(sdp);
      args.push_back("rtp://127.0.0.1:" + std::to_string(port));
    }
    pid_t link = Child(args, "link.out");
    // The listener, or the SDP file, first.
    if (url == sdp)
      ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::ReadText(sdp).find("L24") != std::string::npos; }, 10000))
          << e2e::ReadText(tmp.path + "link.out");
    else if (web > 0)
      ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::ReadText(tmp.path + "hls/live.m3u8").find(".ts") != std::string::npos; }, 10000))
          << e2e::ReadText(tmp.path + "link.out");
    else
      usleep(1000000);
    LoggerStart(url);
    ASSERT_TRUE(e2e::WaitUntil([&] { return Console().find(std::string("connected (") + c.demuxer) != std::string::npos; }, 15000))
        << Console() << e2e::ReadText(tmp.path + "link.out");
    usleep(useconds_t(c.recordS) * 1000000);
    double signalled, exited;
    LoggerStop(&signalled, &exited);
    ChildStop(link);
    if (web > 0) ChildStop(web);
    Hour h = NewestHour(tmp.path);
    ExpectLengthIsWallTime(h, signalled, exited);
    std::vector<double> tones = {440, 660, 880, 1100};
    int want = int(std::find(tones.begin(), tones.end(), double(c.hz)) - tones.begin());
    EXPECT_EQ(TailTone(h, 4, tones), want) << "the link's tone in the last seconds";
  }
}

/*=== addresses that fail ===*/

// A loopback TCP server: never answers (listens, accepts nothing), or answers every request
// with a web page and hangs up.
struct BadServer {
  int fd = -1, port = 0;
  bool answer = false;
  std::atomic<bool> quit{false};
  std::thread thread;
  void Start(bool answers) {
    answer = answers;
    fd = e2e::LoopbackBind(SOCK_STREAM, &port);
    listen(fd, 16);
    if (!answer) return;
    thread = std::thread([this] {
      while (!quit) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        char req[2048];
        (void)!read(c, req, sizeof req);
        std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
        for (int i = 0; i < 200; i++) page += "<p>This is not the stream you are looking for.</p>\n";
        (void)!write(c, page.data(), page.size());
        close(c);
      }
    });
  }
  ~BadServer() {
    quit = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
  }
};

TEST_F(StreamInterop, AddressesThatNeverAnswerOrAnswerGarbageAreToldAndStoredAsSilence) {
  struct Case {
    bool answers;
    const char* why;  // the start of the reason told
  } cases[] = {{false, "no answer for 5 s"}, {true, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers ? "garbage" : "no answer");
    std::filesystem::remove_all(tmp.path + "audio");
    std::filesystem::create_directories(tmp.path + "audio");
    std::filesystem::remove(tmp.path + "kestrivon.dat");
    BadServer bad;
    bad.Start(c.answers);
    double started = WallNow();
    LoggerStart("http://127.0.0.1:" + std::to_string(bad.port) + "/live");
    ASSERT_TRUE(e2e::WaitUntil([&] { return Console().find("REC0: stream lost: ") != std::string::npos; }, 12000))
        << Console();
    // The tick goes on meanwhile: the hour file keeps growing with the wall clock.
    usleep(1500000);
    double signalled, exited;
    LoggerStop(&signalled, &exited);
    Hour h = NewestHour(tmp.path);
    ExpectLengthIsWallTime(h, signalled, exited);
    EXPECT_TRUE(Silent(h.left.data() + size_t((started - h.startWall + 0.5) * RATE),
                       int((signalled - started - 1) * RATE)))
        << "what never came is stored as silence";
    int lostEvents = 0;
    for (const e2e::LoggedEvent& e : Events(tmp.path))
      if (StartsWith(e.text, std::string("REC0: stream lost: ") + c.why)) lostEvents++;
    EXPECT_EQ(lostEvents, 1) << Console();
  }
}

}  // namespace

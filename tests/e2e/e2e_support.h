// Helpers of the end-to-end tests: a generated programme WAV, a run of the built logger, and
// readers for what it leaves behind (event log, hour files, console).
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

constexpr int RATE = 32000, CYCLE_SECONDS = 120, BUFFER_FRAMES = 1024;

// Seconds into the programme cycle where its parts begin and end.
constexpr double SPEECH_END = 29.9;       // end of the last syllable
constexpr double MUSIC_START = 65.0;      // after 35 s of silence on both channels
constexpr double LEFT_GAP_START = 100.0;  // left silent, right music until the cycle ends

// One stereo frame of the programme at frame index i; it repeats every CYCLE_SECONDS:
//   0-30 s speech-like syllables (150 ms of tone, 100 ms pause), 30-65 s silence,
//   65-100 s a steady chord (music-like), 100-120 s the chord on the right channel only.
inline void ProgrammeFrame(int64_t i, int16_t* left, int16_t* right) {
  int64_t f = i % ((int64_t)CYCLE_SECONDS * RATE);
  double t = (double)f / RATE;
  double v = 0;
  if (t < 30.0) {
    int syllable = (int)(f / (RATE / 4));
    int64_t into = f % (RATE / 4);
    if (into < RATE * 15 / 100) {
      double hz = 180.0 + 35.0 * (syllable % 5);
      v = 20000.0 * std::sin(2 * M_PI * hz * (double)into / RATE);
    }
  } else if (t >= MUSIC_START) {
    v = 5000.0 * (std::sin(2 * M_PI * 440.0 * t) + std::sin(2 * M_PI * 554.37 * t) +
                  std::sin(2 * M_PI * 659.25 * t));
  }
  int16_t s = (int16_t)std::lround(v);
  *right = s;
  *left = t >= LEFT_GAP_START ? 0 : s;
}

// The programme: a rising tone per 10 s segment, each segment starting 100 Hz higher, with the
// right channel at 1.5 times the left, so no stretch of it repeats and a lag shows at once.
inline void ChirpFrame(int64_t i, int16_t* left, int16_t* right) {
  double t = (double)i / RATE;
  int seg = (int)(t / 10);
  double u = t - seg * 10.0;
  double f0 = 300.0 + 100.0 * seg, rise = 30.0;  // Hz, Hz per second
  double phase = 2 * M_PI * (f0 * u + rise * u * u / 2);
  *left = (int16_t)std::lround(9000 * std::sin(phase));
  *right = (int16_t)std::lround(7000 * std::sin(1.5 * phase));
}

inline void Put16(std::string* out, uint16_t v) {
  out->push_back((char)(v & 0xFF));
  out->push_back((char)(v >> 8));
}
inline void Put32(std::string* out, uint32_t v) {
  Put16(out, (uint16_t)(v & 0xFFFF));
  Put16(out, (uint16_t)(v >> 16));
}

// Writes seconds of frame(i, &left, &right) as a 16-bit stereo WAV at rate. true on success.
template <typename FrameFn>
inline bool WavWrite(const std::string& path, int seconds, FrameFn frame, uint32_t rate = RATE) {
  uint32_t frames = (uint32_t)seconds * rate;
  std::string w;
  w += "RIFF";
  Put32(&w, 36 + frames * 4);
  w += "WAVEfmt ";
  Put32(&w, 16);
  Put16(&w, 1);
  Put16(&w, 2);
  Put32(&w, rate);
  Put32(&w, rate * 4);
  Put16(&w, 4);
  Put16(&w, 16);
  w += "data";
  Put32(&w, frames * 4);
  for (uint32_t i = 0; i < frames; i++) {
    int16_t l, r;
    frame((int64_t)i, &l, &r);
    Put16(&w, (uint16_t)l);
    Put16(&w, (uint16_t)r);
  }
  std::ofstream f(path, std::ios::binary);
  f.write(w.data(), (std::streamsize)w.size());
  return (bool)f;
}

// Writes seconds of the programme as a 16-bit stereo WAV at RATE. true on success.
inline bool ProgrammeWavWrite(const std::string& path, int seconds) {
  return WavWrite(path, seconds, ProgrammeFrame);
}

// A temporary folder removed with everything in it when the object goes.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/kv_e2e_XXXXXX";
    const char* p = mkdtemp(tmpl);
    path = std::string(p ? p : "/tmp") + "/";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;  // ends with '/'
};

// Runs cmd in a shell; its standard output and error together, and the exit status in *rc (-1
// when it did not exit normally).
inline std::string ShellRun(const std::string& cmd, int* rc) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  int st = p ? pclose(p) : -1;
  *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// A socket of type bound to a free loopback port, and the port (0 when none could be had).
inline int LoopbackBind(int type, int* port) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  *port = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0
              ? ntohs(a.sin_port)
              : 0;
  return fd;
}

// A loopback port free a moment ago, for a server a test starts (0 when none could be had).
inline int LoopbackFreePort(int type = SOCK_STREAM) {
  int port = 0;
  int fd = LoopbackBind(type, &port);
  if (fd >= 0) close(fd);
  return port;
}

struct RunResult {
  int exitCode;         // -1 when it did not exit normally
  std::string console;  // standard error
};

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The user the logger runs as where file modes must hold (they do not stop root): nobody
// under root, else the test's own user (-1).
inline int UnprivilegedUser() { return geteuid() == 0 ? 65534 : -1; }

// Exit code of a run whose child could not take the user asked for.
constexpr int RUN_NO_USER = 126;

// In a forked child: becomes the logger at program with args; never returns.
[[noreturn]] inline void LoggerExec(std::string program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// Runs the built logger with args in dir. env: "NAME=VALUE" entries added to the environment;
// fileSizeLimit > 0 sets the child's file size limit (bytes) to provoke write errors; uid >= 0
// runs it as that user (and group), or exits RUN_NO_USER.
inline RunResult LoggerRun(const std::string& dir, const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {},
                           int64_t fileSizeLimit = 0, int uid = -1) {
  std::string program = std::string(KV_TOOL_PATH) + "/kestrivon";
  std::string errPath = dir + "console.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(errPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd >= 0) {
      dup2(fd, 2);
      close(fd);
    }
    // The default COM1 is a real serial port (or the console): tests use the simulated lines
    // or a pseudo-terminal only.
    setenv("KESTRIVON_TEST_SERIAL_ONLY", "/dev/pts/", 0);
    setenv("KESTRIVON_TEST_CONSOLE", "", 0);  // the same everywhere, whatever this machine's is
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    if (fileSizeLimit > 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      rlimit rl{(rlim_t)fileSizeLimit, (rlim_t)fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (uid >= 0 && (setgid((gid_t)uid) != 0 || setuid((uid_t)uid) != 0)) _exit(RUN_NO_USER);
    LoggerExec(program, args);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.console = ReadText(errPath);
  return r;
}

// Starts the built logger with args in dir without waiting for it; its standard error goes to
// errFd when it is 0 or more (the fd is then closed here), else to dir + "console.txt". env as
// for LoggerRun. The child's pid, or -1 when it could not be started.
inline pid_t LoggerSpawn(const std::string& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}, int errFd = -1) {
  std::string program = std::string(KV_TOOL_PATH) + "/kestrivon";
  std::string errPath = dir + "console.txt";
  pid_t pid = fork();
  if (pid == 0) {
    // As a shell starts it: whatever this test program ignores, the logger gets the defaults.
    for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGTERM}) signal(sig, SIG_DFL);
    int fd = errFd >= 0 ? errFd : open(errPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd >= 0) {
      dup2(fd, 2);
      close(fd);
    }
    // The default COM1 is a real serial port (or the console): tests use the simulated lines
    // or a pseudo-terminal only.
    setenv("KESTRIVON_TEST_SERIAL_ONLY", "/dev/pts/", 0);
    setenv("KESTRIVON_TEST_CONSOLE", "", 0);  // the same everywhere, whatever this machine's is
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    LoggerExec(program, args);
  }
  if (errFd >= 0) close(errFd);
  return pid;
}

// Waits for a child from LoggerSpawn: its exit code, or -1 when it did not exit normally (then
// *signal, when given, holds the signal that ended it).
inline int LoggerWait(pid_t pid, int* signal = nullptr) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (signal) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls every 20 ms, up to limitMs, until ready() holds; whether it did.
template <typename Ready>
inline bool WaitUntil(Ready ready, int limitMs = 20000) {
  for (int waited = 0; waited < limitMs; waited += 20) {
    if (ready()) return true;
    usleep(20000);
  }
  return ready();
}

// kestrivon.cfg with the storage folders, the record format at 32000 Hz and the storage time,
// the web access off.
// extra: further lines (such as CARD lines) written after the version line.
inline void ConfigWrite(const std::string& dir, const std::vector<std::string>& folders,
                        const std::string& format, int days, int hours,
                        const std::string& extra = "") {
  std::ofstream f(dir + "kestrivon.cfg");
  f << "VERSION 2.0\n" << extra;
  f << "HSTY " << days << " " << hours << "\n";
  f << "DAIR 5 -15\n";
  f << "FMAT 32000 {" << format << "}\n";
  f << "LOGR 0\n";
  f << "DATA {kestrivon.dat}\n";
  for (const std::string& folder : folders) f << "AUDO {" << folder << "}\n";
  // Runs side by side must not compete for the web access's default port.
  f << "HTTP 0 {127.0.0.1}\n";
}

// Day number of the logger's calendar (every fourth year a leap year) times 86400, plus time.
inline int64_t SecondsOf(int year, int month, int day, int hour, int minute, double second) {
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t d = 365LL * year + (year + 3) / 4 + (day - 1) + before[month - 1] +
              (month > 2 && year % 4 == 0 ? 1 : 0);
  return d * 86400 + hour * 3600 + minute * 60 + (int64_t)std::floor(second);
}

struct LoggedEvent {
  int code = 0;  // packed code word (type in bits 4-7)
  int mask = 0;
  int64_t seconds = 0;  // SecondsOf the stamped time
  std::string text;
  std::vector<uint8_t> lmax, lmin, rmax, rmin;  // hour markers: 240 slots each
  int type() const { return (code >> 4) & 15; }
};

// Reads a version 2.0 event log, newest first as stored.
inline std::vector<LoggedEvent> EventLogRead(const std::string& path) {
  std::vector<LoggedEvent> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("EVNT ", 0) == 0) {
      LoggedEvent e;
      int y, mo, d, h, mi, s;
      char text[128] = {0};
      if (sscanf(line.c_str(), "EVNT %x %x %d-%d-%d %d:%d:%d", &e.code, &e.mask, &y, &mo, &d, &h,
                 &mi, &s) != 8) {
        continue;
      }
      e.seconds = SecondsOf(y, mo, d, h, mi, s);
      if (line.size() > 35) snprintf(text, sizeof text, "%s", line.c_str() + 35);
      e.text = text;
      out.push_back(e);
    } else if (line.size() > 5 && !out.empty() && out.back().type() == 0) {
      std::vector<uint8_t>* a = nullptr;
      if (line.rfind("LMAX ", 0) == 0) a = &out.back().lmax;
      if (line.rfind("LMIN ", 0) == 0) a = &out.back().lmin;
      if (line.rfind("RMAX ", 0) == 0) a = &out.back().rmax;
      if (line.rfind("RMIN ", 0) == 0) a = &out.back().rmin;
      if (a == nullptr) continue;
      std::istringstream in(line.substr(5));
      int start;
      in >> start;
      std::string item;
      while (in >> item) a->push_back((uint8_t)strtoul(item.c_str(), nullptr, 16));
    }
  }
  return out;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  std::vector<uint8_t> out(size);
  std::ifstream(path, std::ios::binary).read((char*)out.data(), (std::streamsize)size);
  return out;
}

// The samples of a 16-bit WAV's data chunk, interleaved as stored; empty when there is none.
inline std::vector<int16_t> WavSamples(const std::string& path) {
  std::vector<uint8_t> b = FileBytes(path);
  std::vector<int16_t> out;
  for (size_t p = 12; p + 8 <= b.size();) {
    uint32_t len = b[p + 4] | (b[p + 5] << 8) | (b[p + 6] << 16) | ((uint32_t)b[p + 7] << 24);
    if (memcmp(&b[p], "data", 4) == 0) {
      size_t end = std::min(b.size(), p + 8 + (size_t)len);
      out.resize((end - p - 8) / 2);
      if (!out.empty()) memcpy(out.data(), &b[p + 8], out.size() * 2);
      break;
    }
    p += 8 + len + (len & 1);
  }
  return out;
}

// Whether bytes [from, to) of data are all zero (memcmp in blocks: quick under the sanitizers).
inline bool AllZero(const std::vector<uint8_t>& data, size_t from, size_t to) {
  static const std::vector<uint8_t> zeros(1 << 16, 0);
  if (to > data.size() || from > to) return false;
  while (from < to) {
    size_t k = std::min(to - from, zeros.size());
    if (memcmp(data.data() + from, zeros.data(), k) != 0) return false;
    from += k;
  }
  return true;
}

// A state file of the operator script's "state" step: name -> value, and the names in order.
struct UiState {
  std::map<std::string, std::string> value;
  std::vector<std::string> names;
  const std::string& operator[](const std::string& name) { return value[name]; }
};
inline UiState UiStateRead(const std::string& path) {
  UiState st;
  std::istringstream in(ReadText(path));
  for (std::string line; std::getline(in, line);) {
    size_t sp = line.find(' ');
    st.names.push_back(line.substr(0, sp));
    st.value[st.names.back()] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  return st;
}

inline bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

inline int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

// Whether every copy an archive spool file lists ("A seq ..." lines) is marked done ("D seq").
inline bool ArchiveSpoolEmpty(const std::string& path) {
  std::istringstream in(ReadText(path));
  std::string word, rest;
  std::set<std::string> open;
  while (in >> word >> rest) {
    if (word == "A") open.insert(rest);
    if (word == "D") open.erase(rest);
    std::getline(in, word);
  }
  return open.empty();
}

}  // namespace e2e

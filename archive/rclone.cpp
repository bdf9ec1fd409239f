// rclone as a child: posix_spawn with its output on pipes, polled until it ends or time is up.
#include "archive/rclone.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "platform/process.h"

namespace {

// rclone runs on the real clock whatever the logger's clock is.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The pipe ends this process reads, closed with it.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  int Open() { return pipe2(fd, O_CLOEXEC) == 0 ? 0 : 1; }
  void CloseWrite() {
    if (fd[1] >= 0) close(fd[1]);
    fd[1] = -1;
  }
};

// Reads what fd has now into *to (nothing kept when to is null or full). False at its end.
bool Drain(int fd, std::string* to, int sink, size_t max) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  if (sink >= 0) {
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(sink, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += w;
    }
  } else if (to && to->size() < max) {
    to->append(buf, std::min(size_t(n), max - to->size()));
  }
  return true;
}

// The verbs that only read: everything else is refused once RcloneReadOnlySet ran.
const char* const READ_VERBS[] = {"lsf", "lsjson", "cat", "hashsum", "size"};
std::atomic<bool> ReadOnly{false};
std::atomic<int> Refused{0};

bool VerbAllowed(const std::vector<std::string>& args) {
  if (!ReadOnly.load()) return true;
  if (args.empty()) return false;
  for (const char* v : READ_VERBS)
    if (args[0] == v) return true;
  return false;
}

}  // namespace

void RcloneReadOnlySet() { ReadOnly.store(true); }

int RcloneRefusedCount() { return Refused.load(); }

int RcloneCatRange(const std::string& remotePath, int64_t offset, int64_t count, int fd,
                   std::string* err, int timeoutMs) {
  std::vector<std::string> args = {"cat"};
  if (offset > 0) args.insert(args.end(), {"--offset", std::to_string(offset)});
  if (count >= 0) args.insert(args.end(), {"--count", std::to_string(count)});
  args.push_back(remotePath);
  return RcloneRun(args, nullptr, fd, err, timeoutMs) == RCLONE_OK ? 0 : 1;
}

int RcloneRun(const std::vector<std::string>& args, std::string* out, int outFd, std::string* err,
              int timeoutMs, const std::atomic<bool>* cancel) {
  if (!VerbAllowed(args)) {
    Refused.fetch_add(1);
    if (err) *err = "refused: only reads are allowed";
    return RCLONE_REFUSED;
  }
  std::vector<const char*> argv;
  argv.push_back("rclone");
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  Pipe o, e;
  if (o.Open() != 0 || e.Open() != 0) return RCLONE_NOT_STARTED;
  int pid = 0;
  if (ProcessSpawnIo(argv.data(), nullptr, o.fd[1], e.fd[1], &pid) != 0) {
    if (err) *err = "rclone cannot be started";
    return RCLONE_NOT_STARTED;
  }
  o.CloseWrite();
  e.CloseWrite();
  std::string errText;
  int64_t deadline = NowMs() + timeoutMs;
  bool outOpen = true, errOpen = true, late = false;
  while (outOpen || errOpen) {
    int64_t left = deadline - NowMs();
    if (left <= 0 || (cancel && cancel->load())) {
      late = true;
      break;
    }
    pollfd p[2] = {{outOpen ? o.fd[0] : -1, POLLIN, 0}, {errOpen ? e.fd[0] : -1, POLLIN, 0}};
    int r = poll(p, 2, int(std::min<int64_t>(left, 200)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (p[0].revents) outOpen = Drain(o.fd[0], out, outFd, RCLONE_OUT_MAX);
    if (p[1].revents) errOpen = Drain(e.fd[0], &errText, -1, 4096);
  }
  int status = 0;
  if (late) ProcessKill(pid);
  // Its pipes are closed: it has ended or is about to; a killed one is reaped at once.
  for (int tries = 0; ProcessReap(pid, &status) == 0; tries++) {
    if (tries == 200) ProcessKill(pid);
    usleep(10000);
  }
  if (err) *err = errText;
  if (late) return RCLONE_TIMED_OUT;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? RCLONE_OK : RCLONE_FAILED;
}

int RcloneSha256(const std::string& remotePath, bool download, std::string* hex, std::string* err,
                 int timeoutMs, const std::atomic<bool>* cancel) {
  std::vector<std::string> args = {"hashsum", "sha256", remotePath};
  if (download) args.insert(args.begin() + 2, "--download");
  std::string out;
  if (RcloneRun(args, &out, -1, err, timeoutMs, cancel) != RCLONE_OK) return 1;
  // "<hex>  <name>"; a remote without the hash leaves the digits out.
  size_t n = 0;
  while (n < out.size() && isxdigit(static_cast<unsigned char>(out[n]))) n++;
  if (n != 64) {
    if (err) *err = "no SHA-256 from the remote";
    return 1;
  }
  hex->assign(out, 0, 64);
  for (char& c : *hex) c = char(tolower(static_cast<unsigned char>(c)));
  return 0;
}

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

// Where a child's standard output goes: kept in *text (up to max bytes) or written to fd,
// counting the bytes either way.
struct Sink {
  std::string* text = nullptr;
  int fd = -1;
  size_t max = RCLONE_OUT_MAX;
  bool whole = false;  // more than max is a failure, not a cut
  int64_t bytes = 0;
  bool failed = false;  // a write to fd failed, or more came than a whole text may keep
};

// Reads what fd has now into sink (nothing kept when it is null). False at its end.
bool Drain(int fd, Sink* sink) {
  char buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  if (!sink) return true;
  sink->bytes += n;
  if (sink->fd >= 0) {
    for (ssize_t done = 0; done < n && !sink->failed;) {
      ssize_t w = write(sink->fd, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) sink->failed = true;
      else done += w;
    }
  } else if (sink->text) {
    size_t room = sink->max - std::min(sink->max, sink->text->size());
    if (size_t(n) > room && sink->whole) sink->failed = true;
    sink->text->append(buf, std::min(size_t(n), room));
  }
  return true;
}

// The verbs that only read: everything else is refused once RcloneReadOnlySet ran.
const char* const READ_VERBS[] = {"lsf", "lsjson", "cat", "hashsum", "size"};
std::atomic<bool> ReadOnly{false};

bool VerbAllowed(const std::vector<std::string>& args) {
  if (!ReadOnly.load()) return true;
  for (const char* v : READ_VERBS)
    if (!args.empty() && args[0] == v) return true;
  return false;
}

// RcloneRun with the output going to sink; RCLONE_* (RCLONE_FAILED also when the sink failed).
int RunInto(const std::vector<std::string>& args, Sink* sink, std::string* err, int timeoutMs,
            const std::atomic<bool>* cancel) {
  if (!VerbAllowed(args)) {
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
  Sink errSink;
  errSink.text = &errText;
  errSink.max = 4096;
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
    if (p[0].revents) outOpen = Drain(o.fd[0], sink);
    if (p[1].revents) errOpen = Drain(e.fd[0], &errSink);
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
  if (sink && sink->failed) {
    if (err) *err = sink->fd >= 0 ? "the output could not be written" : "more output than expected";
    return RCLONE_FAILED;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? RCLONE_OK : RCLONE_FAILED;
}

}  // namespace

void RcloneReadOnlySet() { ReadOnly.store(true); }

int RcloneRun(const std::vector<std::string>& args, std::string* out, int outFd, std::string* err,
              int timeoutMs, const std::atomic<bool>* cancel) {
  Sink sink;
  sink.text = out;
  sink.fd = outFd;
  return RunInto(args, &sink, err, timeoutMs, cancel);
}

int RcloneCat(const std::string& remotePath, int64_t offset, int64_t count, std::string* out,
              int outFd, int64_t* got, std::string* err, int timeoutMs,
              const std::atomic<bool>* cancel) {
  if (got) *got = 0;
  if (out) out->clear();
  // A negative offset would count from the end; a string needs a bound.
  if (offset < 0 || (outFd < 0 && (!out || count < 0 || count > RCLONE_CAT_TEXT_MAX))) {
    if (err) *err = "no such range";
    return RCLONE_FAILED;
  }
  std::string why;
  Sink sink;
  sink.text = outFd < 0 ? out : nullptr;
  sink.fd = outFd;
  sink.max = outFd < 0 ? size_t(count) : 0;
  sink.whole = true;
  // Few retries of its own: the caller's time bound decides, and a remote that is down says so soon.
  int rc = RunInto({"cat", "-q", "--low-level-retries", "2", "--offset", std::to_string(offset),
                    "--count", std::to_string(count < 0 ? -1 : count), "--", remotePath},
                   &sink, &why, timeoutMs, cancel);
  if (got) *got = sink.bytes;
  // An HTTP remote refuses a range wholly past the end where a folder gives nothing: the same
  // answer for both.
  if (rc == RCLONE_FAILED && sink.bytes == 0 && !sink.failed &&
      why.find("416 Requested Range Not Satisfiable") != std::string::npos)
    why.clear(), rc = RCLONE_OK;
  if (err) *err = why;
  return rc;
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

std::string RcloneJoin(const std::string& remote, const std::string& rel) {
  bool joined = !remote.empty() && (remote.back() == ':' || remote.back() == '/');
  return remote + (joined ? "" : "/") + rel;
}

int RcloneSize(const std::string& remotePath, int64_t* size, std::string* err, int timeoutMs,
               const std::atomic<bool>* cancel) {
  std::string out;
  int rc = RcloneRun({"lsjson", "--stat", "-q", "--no-mimetype", "--no-modtime", "--low-level-retries", "2", "--",
                      remotePath},
                     &out, -1, err, timeoutMs, cancel);
  if (rc != RCLONE_OK) return 1;
  // One object: {"Path": ..., "Size": N, ..., "IsDir": false}.
  size_t at = out.find("\"Size\":");
  long long n = -1;
  if (at == std::string::npos || out.find("\"IsDir\": false") == std::string::npos ||
      sscanf(out.c_str() + at + 7, " %lld", &n) != 1 || n < 0) {
    if (err) *err = "not a file";
    return 1;
  }
  *size = n;
  return 0;
}

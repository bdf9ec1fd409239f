// Helpers of the web access's end-to-end tests: a folder of hour files and events made on the
// virtual clock, a logger serving it on the real clock, curl and raw sockets against it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <ctime>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace webtest {

using e2e::ReadText;

// Local time of now + offsetSeconds as "YYYY-MM-DD HH:MM:SS" with minutes and seconds given.
inline std::string LocalAt(int offsetSeconds, int minute, int second) {
  time_t t = time(nullptr) + offsetSeconds;
  tm lt{};
  localtime_r(&t, &lt);
  char text[80];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1,
           lt.tm_mday, lt.tm_hour, minute, second);
  return text;
}

inline std::string UrlEncode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':') {
      out.push_back(char(c));
    } else {
      char esc[4];
      snprintf(esc, sizeof esc, "%%%02X", c);
      out += esc;
    }
  }
  return out;
}

// A logger started on the real clock that serves the web access, stopped with SIGTERM.
struct LiveLogger {
  pid_t pid = -1;
  std::string dir, url, console;
  int port = 0;
  // Starts it in dir with args (env as for e2e::LoggerSpawn); true once its console names the
  // address (url, port set).
  bool Start(const std::string& folder, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}) {
    dir = folder;
    pid = e2e::LoggerSpawn(dir, args, env);
    if (pid < 0) return false;
    bool up = e2e::WaitUntil([&] {
      console = ReadText(dir + "console.txt");
      return console.find("web: http://") != std::string::npos || waitpid(pid, nullptr, WNOHANG) == pid;
    }, 60000);
    size_t at = console.find("web: http://");
    if (!up || at == std::string::npos) return false;
    size_t end = console.find_first_of(" \n", at + 5);  // the first of the addresses
    url = console.substr(at + 5, end - at - 5);
    port = atoi(url.c_str() + url.rfind(':') + 1);
    return port > 0;
  }
  // SIGTERM and the exit code (-1 when it did not end normally).
  int Stop() {
    if (pid < 0) return -1;
    kill(pid, SIGTERM);
    int rc = e2e::LoggerWait(pid);
    pid = -1;
    console = ReadText(dir + "console.txt");
    return rc;
  }
  ~LiveLogger() { Stop(); }
};

struct Http {
  int status = 0;
  std::string headers;  // as received, lower-cased names are not guaranteed
  std::string body;
  std::string Header(const std::string& name) const {
    std::string lower = headers;
    for (char& c : lower) c = char(tolower(c));
    std::string want = name;
    for (char& c : want) c = char(tolower(c));
    size_t at = lower.find("\n" + want + ":");
    if (at == std::string::npos) return "";
    size_t from = at + want.size() + 2, end = headers.find('\r', from);
    while (from < end && headers[from] == ' ') from++;
    return headers.substr(from, end - from);
  }
};

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// curl of url with extra options; the body and headers through files in scratch.
inline Http Curl(const std::string& url, const std::vector<std::string>& extra = {},
                 const std::string& scratch = "/tmp") {
  static int serial = 0;
  std::string base = scratch + "/curl_" + std::to_string(getpid()) + "_" + std::to_string(serial++);
  std::string cmd = "curl -s -g --max-time 60 -o " + Quote(base + ".body") + " -D " + Quote(base + ".head") +
                    " -w '%{http_code}'";
  for (const std::string& e : extra) cmd += " " + Quote(e);
  cmd += " " + Quote(url);
  Http h;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char code[16] = {0};
    size_t n = fread(code, 1, sizeof code - 1, p);
    code[n] = 0;
    pclose(p);
    h.status = atoi(code);
  }
  h.body = ReadText(base + ".body");
  h.headers = ReadText(base + ".head");
  unlink((base + ".body").c_str());
  unlink((base + ".head").c_str());
  return h;
}

// A TCP connection to 127.0.0.1:port, or -1.
inline int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends raw bytes and reads until the server closes or waitMs pass without a byte. What came,
// and in *closed whether the server closed the connection.
inline std::string Exchange(int port, const std::string& request, int waitMs = 10000,
                            bool* closed = nullptr) {
  int fd = Connect(port);
  if (fd < 0) return "";
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
  std::string got;
  bool end = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) break;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      end = true;
      break;
    }
    got.append(buf, size_t(n));
  }
  close(fd);
  if (closed) *closed = end;
  return got;
}

// The status code of a raw answer's first line, or 0 when there is none.
inline int StatusOf(const std::string& answer) {
  if (answer.compare(0, 5, "HTTP/") != 0) return 0;
  size_t sp = answer.find(' ');
  return sp == std::string::npos ? 0 : atoi(answer.c_str() + sp + 1);
}

}  // namespace webtest

// A tiny HTTP listener on loopback for the webhook tests: takes POSTs, answers 503 to the first
// `refuse` of them and to every one from `refuseFrom` on (until Accept), 200 to the rest, each
// answer `answerDelayMs` after the request came, and keeps the bodies it took, in order.
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HttpListener {
 public:
  explicit HttpListener(int refuse = 0, int refuseFrom = 1 << 30, int answerDelayMs = 0)
      : refuse_(refuse), refuseFrom_(refuseFrom), answerDelayMs_(answerDelayMs) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, (sockaddr*)&a, sizeof a) == 0 && listen(fd_, 16) == 0 &&
        getsockname(fd_, (sockaddr*)&a, &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~HttpListener() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/alarm"; }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> g(lock_);
    return bodies_;
  }
  int Requests() const { return requests_; }
  // Takes every request from now on.
  void Accept() {
    refuseFrom_ = 1 << 30;
    refuse_ = 0;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      Answer(c);
      close(c);
    }
  }
  void Answer(int c) {
    std::string in;
    char buf[4096];
    size_t head = std::string::npos;
    size_t want = 0;
    for (;;) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, (size_t)n);
      if (head == std::string::npos && (head = in.find("\r\n\r\n")) != std::string::npos) {
        size_t at = in.find("Content-Length: ");
        want = at == std::string::npos ? 0 : strtoul(in.c_str() + at + 16, nullptr, 10);
      }
      if (head != std::string::npos && in.size() >= head + 4 + want) break;
    }
    int index = requests_++;
    bool take = index >= refuse_ && index < refuseFrom_;
    if (take && in.rfind("POST /alarm ", 0) == 0 &&
        in.find("Content-Type: application/json") != std::string::npos) {
      std::lock_guard<std::mutex> g(lock_);
      bodies_.push_back(in.substr(head + 4, want));
    } else {
      take = false;
    }
    if (answerDelayMs_ > 0) usleep((useconds_t)answerDelayMs_ * 1000);
    const char* answer = take ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                              : "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ssize_t ignored = write(c, answer, strlen(answer));
    (void)ignored;
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> refuse_, refuseFrom_;
  int answerDelayMs_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> bodies_;
  std::thread thread_;
};

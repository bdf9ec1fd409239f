// A native HTTP client for the web benches: clients threads, each on one kept-alive connection
// to 127.0.0.1:port, asking path again and again; prints p50 and p99 of the answers' times
// (request sent to the whole body read) and the answers that were not 200. Without the
// overhead of a scripted client, so that figures below a millisecond can be told apart.
//   bench_http_get PORT PATH CLIENTS REQUESTS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

int Open(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One answer read from fd into buf (which may hold the start of the next): its status, or -1
// when the connection ended first.
int AnswerRead(int fd, std::string* buf) {
  size_t head;
  char chunk[65536];
  while ((head = buf->find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return -1;
    buf->append(chunk, size_t(n));
  }
  std::string lower = buf->substr(0, head);
  for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
  size_t at = lower.find("\r\ncontent-length:");
  size_t length = at == std::string::npos ? 0 : size_t(strtoull(lower.c_str() + at + 17, nullptr, 10));
  int status = buf->compare(0, 5, "HTTP/") == 0 ? atoi(buf->c_str() + 9) : 0;
  size_t whole = head + 4 + length;
  while (buf->size() < whole) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return -1;
    buf->append(chunk, size_t(n));
  }
  buf->erase(0, whole);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: bench_http_get PORT PATH CLIENTS REQUESTS\n");
    return 2;
  }
  int port = atoi(argv[1]), clients = atoi(argv[3]), requests = atoi(argv[4]);
  std::string request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::mutex lock;
  std::vector<double> all;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; c++)
    threads.emplace_back([&] {
      std::vector<double> mine;
      std::string buf;
      int fd = Open(port);
      for (int i = 0; i < requests && fd >= 0; i++) {
        auto t0 = std::chrono::steady_clock::now();
        int status = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())
                         ? AnswerRead(fd, &buf) : -1;
        mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (status != 200) failed++;
        if (status < 0) close(fd), buf.clear(), fd = Open(port);
      }
      if (fd >= 0) close(fd);
      std::lock_guard<std::mutex> g(lock);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  for (std::thread& t : threads) t.join();
  if (all.empty()) return 1;
  std::sort(all.begin(), all.end());
  printf("p50 %.3f ms p99 %.3f ms (not 200: %d)\n", all[all.size() / 2], all[all.size() * 99 / 100], failed.load());
  return 0;
}

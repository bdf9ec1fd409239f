// The recorder's main-thread stall while web clients stream audio: a simulated input records
// PCM LOG on the real clock through the dispatcher, as the logger's main loop does, for 20 s
// with 0 and with 16 clients each fetching a two-hour block from the web access again and
// again. Reported: the longest handling of one message, the longest gap between two device
// messages, and the megabytes the clients received.
//   KV_EXPORT_HOURS=DIR bench_web_stall   (DIR as bench/export_speed.sh leaves it)
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "app/tick.h"
#include "audio/devices.h"
#include "audio/record.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "store/export.h"
#include "web/server.h"

namespace {

const char* const SOURCE_DIR = getenv("KV_EXPORT_HOURS");

void WavWrite(const std::string& path) {
  const uint32_t frames = 32000;
  std::vector<uint8_t> w(EXPORT_WAV_HEADER + frames * 4, 0);
  ExportWavHeader(w.data(), 32000, 2, frames * 4, TimeStamp{0, 0});
  for (uint32_t i = 0; i < frames * 2; i++) {
    int16_t s = int16_t((i * 97) % 16000 - 8000);
    memcpy(&w[EXPORT_WAV_HEADER + 2 * i], &s, 2);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(w.data()), std::streamsize(w.size()));
}

// Fetches the block until stop, counting the bytes received.
void Client(int port, std::atomic<bool>* stop, std::atomic<int64_t>* bytes) {
  const std::string request =
      "GET /api/audio?logger=1&from=2026-03-04%2010:00:00&to=2026-03-04%2012:00:00 HTTP/1.1\r\n"
      "Host: bench\r\n\r\n";
  std::vector<char> buf(1 << 16);
  while (!stop->load()) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
      close(fd);
      usleep(10000);
      continue;
    }
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (ssize_t n; !stop->load() && (n = recv(fd, buf.data(), buf.size(), 0)) != 0;)
      if (n > 0) bytes->fetch_add(n);
    close(fd);
  }
}

// args: clients streaming at once.
void BM_WebStall(benchmark::State& state) {
  int clients = int(state.range(0));
  char tmpl[] = "/tmp/kv_webstall_XXXXXX";
  std::string dir = std::string(mkdtemp(tmpl)) + "/";
  std::filesystem::create_directory(dir + "store");
  WavWrite(dir + "in.wav");
  ConsoleSetEcho(false);
  LoggerInitAll();
  snprintf(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, "%sstore/", dir.c_str());
  snprintf(RecordFormatName, sizeof RecordFormatName, "PCM LOG");
  RecordSampleRate = 32000;
  // The clients ask for logger 1's two hours of MP3 made by bench/export_speed.sh.
  if (SOURCE_DIR) snprintf(Loggers[1].storagePaths[0], LOGGER_PATH_SIZE, "%s/mp3/", SOURCE_DIR);
  SoundSimConfigure((dir + "in.wav").c_str(), nullptr, true);
  SoundDeviceScan();
  RecordStartAll(uint32_t(RecordSampleRate), RecordFormatName);
  TickNewHour(TimeNow());
  WebSettings web{};
  snprintf(web.address, sizeof web.address, "127.0.0.1");
  web.port = 0;
  web.passwordHash = "";
  web.audioHours = 4;
  WebServerStart(web, nullptr, 0);
  using Clock = std::chrono::steady_clock;
  double worstHandle = 0, worstGap = 0;
  std::atomic<int64_t> received{0};
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; i++) threads.emplace_back(Client, WebServerPort(), &stop, &received);
    auto end = Clock::now() + std::chrono::seconds(20);
    auto lastDevice = Clock::now();
    while (Clock::now() < end) {
      Msg* m = MsgWait(50);
      if (!m) continue;
      bool device = m->type == MSG_DEVICE;
      auto t0 = Clock::now();
      if (device) worstGap = std::max(worstGap, std::chrono::duration<double>(t0 - lastDevice).count() * 1000);
      MsgRoute(m);
      auto t1 = Clock::now();
      worstHandle = std::max(worstHandle, std::chrono::duration<double>(t1 - t0).count() * 1000);
      if (device) lastDevice = t1;
    }
    stop = true;
    for (std::thread& t : threads) t.join();
  }
  state.counters["max_handle_ms"] = worstHandle;
  state.counters["max_device_gap_ms"] = worstGap;
  state.counters["received_MB"] = double(received.load()) / 1e6;
  WebServerStop();
  RecordClose(0);
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_WebStall)->Arg(0)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  MsgProcTaskSet(Dispatch);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

// Main-thread cost of one recorded buffer (peaks, encode, file write, hand-back to the device)
// per record format, 4096 bytes = 32 ms at 32 kHz stereo, from a simulated input; and of one
// played buffer (peaks, file read, decode, hand-back) per stored format.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/devices.h"
#include "audio/codec.h"
#include "audio/hourfile.h"
#include "audio/mp3.h"
#include "audio/stream.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"

namespace {

const char* const FORMATS[] = {"PCM 16Bit", "PCM LOG", "PCM DELTA", "MP3 64K", "MP3 128K"};

// A minute of programme-like audio: two tones with a slow swell, different per channel.
std::string MakeInput(const std::string& dir) {
  std::string path = dir + "/in.wav";
  const int rate = 32000, frames = rate * 60;
  std::vector<int16_t> s(size_t(frames) * 2);
  unsigned seed = 1;
  for (int i = 0; i < frames; i++) {
    seed = seed * 1103515245 + 12345;
    int noise = int((seed >> 16) & 0x3FF) - 512;
    s[2 * size_t(i)] = int16_t(((i * 7) % 400 - 200) * 60 + noise);
    s[2 * size_t(i) + 1] = int16_t(((i * 5) % 300 - 150) * 80 + noise);
  }
  FILE* f = fopen(path.c_str(), "wb");
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                   0x00, 0x7D, 0, 0, 0x00, 0xF4, 0x01, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a'};
  uint32_t bytes = uint32_t(s.size() * 2);
  for (int i = 0; i < 4; i++) h[40 + i] = uint8_t(bytes >> (8 * i));
  fwrite(h, 1, 44, f);
  fwrite(s.data(), 2, s.size(), f);
  fclose(f);
  return path;
}

// Times the stream's handling of each device message of kind sysMsg, one an iteration.
void TimeDeviceMessages(benchmark::State& state, uint32_t sysMsg, const char* format) {
  for (auto _ : state) {
    Msg* m = nullptr;
    while ((m = MsgWait()) && !(m->type == MSG_DEVICE && m->sysMsg == sysMsg)) MsgDelete(m);
    if (!m) break;
    auto t0 = std::chrono::steady_clock::now();
    StreamOnDeviceMessage(*m);
    auto t1 = std::chrono::steady_clock::now();
    MsgDelete(m);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetLabel(format);
}

// Puts the simulated devices, the queue and the clock back and removes the run's folder.
void BenchCleanUp(benchmark::State& state, const std::string& dir) {
  SoundSimReset();
  MsgQueueReset();
  ClockSetReal();
  std::string cmd = "rm -rf " + dir;
  if (system(cmd.c_str()) != 0) state.SkipWithError("cleanup failed");
}

void BM_RecordedBuffer(benchmark::State& state) {
  const char* format = FORMATS[state.range(0)];
  char tmpl[] = "/tmp/kvbench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string in = MakeInput(dir);
  ClockSetVirtual({2026, 12, 18, 10, 0, 0, 0});
  MsgQueueReset();
  ConsoleSetEcho(false);
  SoundSimConfigure(in.c_str(), nullptr, true);
  SoundDevices = SoundDeviceTable{};
  SoundDeviceScan();
  HourFile hf{};
  hf.flags = HOURFILE_WRITE;
  snprintf(hf.path, sizeof hf.path, "%s/rec.PCM", dir.c_str());
  snprintf(hf.formatName, sizeof hf.formatName, "%s", format);
  hf.sampleRate = 32000;
  hf.channels = 2;
  hf.bitsPerSample = 16;
  HourFileOpen(&hf);
  AudioStream s{};
  s.flags = STREAM_RECORD;
  s.hourFile = &hf;
  snprintf(s.deviceName, sizeof s.deviceName, "REC0");
  if (StreamRecord(&s) != 0) {
    state.SkipWithError("stream did not open");
    return;
  }
  TimeDeviceMessages(state, SOUND_MSG_IN_DATA, format);
  StreamClose(&s);
  HourFileClose(&hf);
  BenchCleanUp(state, dir);
}

const char* const PLAY_FORMATS[] = {"PCM 16Bit", "PCM LOG", "PCM DELTA4:1", "MP3 64K"};

// A minute of the input stored in format at path, as the recorder stores it. 0 on success.
int StoreMinute(const std::string& in, const std::string& path, const char* format) {
  FILE* f = fopen(in.c_str(), "rb");
  if (!f) return 1;
  std::vector<uint8_t> pcm(32000 * 4 * 60);
  fseek(f, 44, SEEK_SET);
  size_t got = fread(pcm.data(), 1, pcm.size(), f);
  fclose(f);
  HourFile hf{};
  hf.flags = HOURFILE_WRITE;
  snprintf(hf.path, sizeof hf.path, "%s", path.c_str());
  snprintf(hf.formatName, sizeof hf.formatName, "%s", format);
  hf.sampleRate = 32000;
  hf.channels = 2;
  hf.bitsPerSample = 16;
  if (HourFileOpen(&hf) != 0) return 1;
  AudioStream s{};
  s.flags = STREAM_RECORD;
  s.hourFile = &hf;
  bool mp3 = Mp3FormatDecodes(format);
  if (mp3 && Mp3EncoderOpen(&s) != 0) return 1;
  for (size_t at = 0; at + STREAM_BUFFER_BYTES <= got; at += STREAM_BUFFER_BYTES)
    StreamWriteChunk(&s, pcm.data() + at, STREAM_BUFFER_BYTES, format);
  if (mp3) Mp3EncoderClose(&s);
  HourFileClose(&hf);
  return 0;
}

void BM_PlayedBuffer(benchmark::State& state) {
  const char* format = PLAY_FORMATS[state.range(0)];
  char tmpl[] = "/tmp/kvbench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string in = MakeInput(dir), stored = dir + "/play.PCM";
  ClockSetVirtual({2026, 12, 18, 10, 0, 0, 0});
  MsgQueueReset();
  ConsoleSetEcho(false);
  if (StoreMinute(in, stored, format) != 0) {
    state.SkipWithError("cannot store the minute");
    return;
  }
  SoundSimConfigure(in.c_str(), (dir + "/out.wav").c_str(), true);
  SoundDevices = SoundDeviceTable{};
  SoundDeviceScan();
  HourFile hf{};
  hf.flags = HOURFILE_READ;
  snprintf(hf.path, sizeof hf.path, "%s", stored.c_str());
  HourFileOpen(&hf);
  AudioStream s{};
  s.flags = STREAM_PLAY;
  s.hourFile = &hf;
  s.volumeLeft = s.volumeRight = 50;
  if (StreamPlay(&s, 0) != 0) {
    state.SkipWithError("stream did not open");
    return;
  }
  TimeDeviceMessages(state, SOUND_MSG_OUT_DONE, format);
  StreamClose(&s);
  HourFileClose(&hf);
  BenchCleanUp(state, dir);
}

// The peak measurement alone, over one 4096-byte buffer.
void BM_Peaks(benchmark::State& state) {
  std::vector<uint8_t> buf(STREAM_BUFFER_BYTES);
  for (size_t i = 0; i < buf.size(); i++) buf[i] = uint8_t(i * 37);
  StreamPeak p{};
  for (auto _ : state) {
    StreamMeasurePeaks(buf.data(), uint32_t(buf.size()), &p);
    benchmark::DoNotOptimize(p);
  }
  // Per 16-bit sample, both channels counted: the figure to compare across buffer sizes.
  state.counters["per_sample"] = benchmark::Counter(
      double(state.iterations()) * double(buf.size() / 2),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Peaks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordedBuffer)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
// 1500 buffers: 48 s of the stored minute, so the file never runs dry.
BENCHMARK(BM_PlayedBuffer)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1500);

BENCHMARK_MAIN();

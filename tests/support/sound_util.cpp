// Helpers for the sound tests.
#include "support/sound_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/clock.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"

// When mkdtemp fails, path falls back to /tmp itself; the destructor compares against that name so
// that it never removes the shared folder.
TestTempDir::TestTempDir() {
  char tmpl[] = "/tmp/kvtest-XXXXXX";
  char* p = mkdtemp(tmpl);
  path = p ? p : "/tmp";
}

TestTempDir::~TestTempDir() {
  std::error_code ec;
  if (path != "/tmp") std::filesystem::remove_all(path, ec);
}

// Stores v low byte first, the order WAV headers use, whatever the host's own byte order.
static void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

bool TestWavWrite(const std::string& path, int channels, int rate, const std::vector<int16_t>& samples) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  uint32_t bytes = uint32_t(samples.size() * 2);
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
  // The RIFF size leaves out its own first 8 bytes, so it is 44 - 8 = 36 plus the sample bytes.
  Put32(h + 4, 36 + bytes);
  h[22] = uint8_t(channels);
  Put32(h + 24, uint32_t(rate));
  Put32(h + 28, uint32_t(rate * channels * 2));
  h[32] = uint8_t(channels * 2);
  h[34] = 16;
  memcpy(h + 36, "data", 4);
  Put32(h + 40, bytes);
  bool ok = fwrite(h, 1, 44, f) == 44 && fwrite(samples.data(), 2, samples.size(), f) == samples.size();
  return fclose(f) == 0 && ok;
}

std::vector<int16_t> TestWavRead(const std::string& path, int* channels, int* rate) {
  std::vector<int16_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  // The chunks in turn: fmt gives the layout, data the samples (a bext or other chunk between).
  uint8_t h[12], c[8], fmt[16] = {};
  bool ok = fread(h, 1, 12, f) == 12 && memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "WAVE", 4) == 0;
  while (ok && fread(c, 1, 8, f) == 8) {
    uint32_t len = c[4] | (c[5] << 8) | (c[6] << 16) | (uint32_t(c[7]) << 24);
    if (memcmp(c, "fmt ", 4) == 0 && len >= 16) {
      ok = fread(fmt, 1, 16, f) == 16 && fseek(f, long(len - 16 + (len & 1)), SEEK_CUR) == 0;
    } else if (memcmp(c, "data", 4) == 0) {
      if (channels) *channels = fmt[2];
      if (rate) *rate = int(fmt[4] | (fmt[5] << 8) | (fmt[6] << 16) | (uint32_t(fmt[7]) << 24));
      out.resize(len / 2);
      out.resize(fread(out.data(), 2, out.size(), f));
      break;
    } else {
      ok = fseek(f, long(len + (len & 1)), SEEK_CUR) == 0;
    }
  }
  fclose(f);
  return out;
}

bool TestPump(const std::function<bool(const Msg&)>& fn, int64_t limitMs) {
  int64_t end = ClockMonoMs() + limitMs;
  for (;;) {
    int64_t left = end - ClockMonoMs();
    if (left <= 0) return false;
    Msg* m = MsgWait(int(left));
    if (!m) {
      if (ClockMonoMs() >= end) return false;
      if (ClockIsVirtual()) return false;  // nothing left to happen
      continue;
    }
    // The message is deleted whether or not fn wanted it, so fn must copy what it needs and keep
    // no pointer to it.
    bool done = fn(*m);
    MsgDelete(m);
    if (done) return true;
  }
}

std::vector<int16_t> TestRamp(int frames, int channels) {
  std::vector<int16_t> v;
  for (int i = 0; i < frames; i++) {
    v.push_back(int16_t(i));
    if (channels == 2) v.push_back(int16_t(-i));
  }
  return v;
}

SoundFormat TestPcm16(int channels, int rate) {
  SoundFormat f{};
  f.tag = 1;
  f.channels = uint16_t(channels);
  f.sampleRate = uint32_t(rate);
  f.bitsPerSample = 16;
  f.blockAlign = uint16_t(channels * 2);
  f.avgBytesPerSecond = uint32_t(rate * channels * 2);
  return f;
}

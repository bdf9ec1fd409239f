// Shared helpers of the audio tests: a temporary folder that the fixture removes, whole-file
// reads and writes, console checks, and hour-file descriptors set up like the recorder does.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/hourfile.h"
#include "platform/console.h"
#include "platform/file.h"

// While it lives, the descriptor's file is a read-only handle at the end of the same file:
// every write fails, as on a full disk. Then the writable handle comes back, at the end.
struct FullDisk {
  explicit FullDisk(HourFile* h) : hf(h), writable(h->file) {
    hf->file = FileOpen(hf->path, FILE_READ);
    FileSeek(hf->file, 0, FILE_SEEK_END);
  }
  ~FullDisk() {
    FileClose(hf->file);
    hf->file = writable;
    FileSeek(hf->file, 0, FILE_SEEK_END);
  }
  HourFile* hf;
  FileHandle* writable;
};

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_audio_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ConsoleSetEcho(false);
    ConsoleClear();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string Path(const char* name) const { return dir + "/" + name; }

  static std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // A descriptor for writing, as the recorder fills it.
  HourFile Writer(const char* format, uint16_t channels, uint32_t rate, const char* name) const {
    HourFile hf = {};
    hf.flags = HOURFILE_WRITE;
    snprintf(hf.formatName, sizeof hf.formatName, "%s", format);
    hf.channels = channels;
    hf.sampleRate = rate;
    hf.bitsPerSample = 16;
    if (name) snprintf(hf.path, sizeof hf.path, "%s", Path(name).c_str());
    return hf;
  }
  // A cleared descriptor for reading.
  HourFile Reader(const char* name) const {
    HourFile hf = {};
    hf.flags = HOURFILE_READ;
    snprintf(hf.path, sizeof hf.path, "%s", Path(name).c_str());
    return hf;
  }

  // True when a console line since the last ConsoleClear equals text.
  static bool ConsoleHas(const std::string& text) {
    for (int i = 0; i < ConsoleLineCount(); i++) {
      if (text == ConsoleLine(i)) return true;
    }
    return false;
  }
  static bool ConsoleHasPrefix(const std::string& text) {
    for (int i = 0; i < ConsoleLineCount(); i++) {
      if (std::string(ConsoleLine(i)).rfind(text, 0) == 0) return true;
    }
    return false;
  }

  std::string dir;
};

// Interleaved 16-bit samples of a sine per channel (channel c at freq[c]).
inline std::vector<int16_t> Sine(int frames, int channels, uint32_t rate, const double* freq,
                                 double amplitude) {
  std::vector<int16_t> s(size_t(frames) * channels);
  for (int i = 0; i < frames; i++) {
    for (int c = 0; c < channels; c++) {
      s[size_t(i) * channels + c] =
          int16_t(std::lround(amplitude * std::sin(2 * M_PI * freq[c] * i / rate)));
    }
  }
  return s;
}

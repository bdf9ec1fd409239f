// Helpers for the sound tests: a temporary folder, 16-bit PCM WAV files written and read back,
// and a message pump that collects device messages.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Msg;

// A folder under /tmp removed with its files when the object goes.
struct TestTempDir {
  std::string path;
  TestTempDir();
  ~TestTempDir();
  std::string File(const char* name) const { return path + "/" + name; }
};

// Writes interleaved 16-bit samples as a PCM WAV. True on success.
bool TestWavWrite(const std::string& path, int channels, int rate, const std::vector<int16_t>& samples);
// Reads a 16-bit PCM WAV (as the simulated output writes it). Empty on failure.
std::vector<int16_t> TestWavRead(const std::string& path, int* channels = nullptr, int* rate = nullptr);

// Waits for messages (under the virtual clock time jumps) and hands each to fn, until fn returns
// true, nothing is left to happen, or limitMs of clock time passed. True when fn said done.
bool TestPump(const std::function<bool(const Msg&)>& fn, int64_t limitMs);

// The 16-bit PCM device format of that many channels at rate.
struct SoundFormat;
SoundFormat TestPcm16(int channels = 2, int rate = 32000);

// A ramp of frames: left = i, right = -i (as 16-bit, wrapping).
std::vector<int16_t> TestRamp(int frames, int channels);

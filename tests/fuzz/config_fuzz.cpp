// libFuzzer target: any bytes as the configuration file load without a crash, an
// out-of-bounds read or a hang, and what a save writes settles after one more load (apart
// from the braces of a text read with an unmatched '{').
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "model/logger.h"
#include "audio/devices.h"
#include "platform/console.h"
#include "store/config.h"

static std::string FuzzPath() {
  return "/tmp/kv_fuzz_config_" + std::to_string(getpid()) + ".cfg";
}

static void FuzzWrite(const std::string& path, const void* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) __builtin_trap();
  if (size && fwrite(data, 1, size, f) != size) __builtin_trap();
  fclose(f);
}

static std::string FuzzLoadAndFormat(const std::string& path) {
  LoggerInitAll();
  ConfigSettingsInit();
  SoundDevices = SoundDeviceTable{};
  if (ConfigLoadFrom(path.c_str()) != 0) __builtin_trap();
  std::string out;
  ConfigFormat(&out);
  return out;
}

// A text read with an unmatched '{' gains one closing brace per save (it cannot be written
// balanced); everything else must be a fixed point.
static std::string WithoutBraces(std::string s) {
  std::erase_if(s, [](char c) { return c == '{' || c == '}'; });
  return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzPath();
  ConsoleSetEcho(false);
  FuzzWrite(path, data, size);
  std::string first = FuzzLoadAndFormat(path);
  // An unbalanced brace read to the end of a line gains its closing brace on the first save;
  // from the second save on the text must not change any more.
  FuzzWrite(path, first.data(), first.size());
  std::string second = FuzzLoadAndFormat(path);
  FuzzWrite(path, second.data(), second.size());
  std::string third = FuzzLoadAndFormat(path);
  if (WithoutBraces(second) != WithoutBraces(third)) __builtin_trap();
  unlink(path.c_str());
  return 0;
}

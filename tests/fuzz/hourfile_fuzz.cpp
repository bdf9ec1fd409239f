// libFuzzer target: any bytes as an hour file open, map times, seek and play back through the
// chunk reader (and the MP3 decoder for MPEG formats) without a crash, an out-of-bounds access
// or a hang; every chunk delivered fits its buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "audio/codec.h"
#include "audio/hourfile.h"
#include "audio/mp3.h"
#include "audio/stream.h"
#include "platform/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/kv_fuzz_hourfile_" + std::to_string(getpid()) + ".PCM";
  ConsoleSetEcho(false);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) __builtin_trap();
  if (size && fwrite(data, 1, size, f) != size) __builtin_trap();
  fclose(f);

  HourFile hf = {};
  hf.flags = HOURFILE_READ;
  snprintf(hf.path, sizeof hf.path, "%s", path.c_str());
  if (HourFileOpen(&hf) == 0) {
    if (hf.formatName[HOURFILE_FORMAT_CHARS - 1] != 0) __builtin_trap();
    uint32_t ms = size ? data[0] * 12345u : 0;
    HourFileSeek(hf.file, HourFileTimeToOffset(&hf, ms), hf.formatName);
    AudioStream s = {};
    s.hourFile = &hf;
    bool mpeg = Mp3FormatDecodes(hf.formatName) && Mp3DecoderOpen(&s) == 0;
    uint8_t buf[STREAM_BUFFER_BYTES];
    for (int i = 0; i < 64; i++) {
      int n = StreamReadChunk(&s, buf, sizeof buf, hf.formatName);
      if (n > int(sizeof buf)) __builtin_trap();
      if (n <= 0) break;
    }
    if (mpeg) Mp3DecoderClose(&s);
    HourFileClose(&hf);
  }
  unlink(path.c_str());
  return 0;
}

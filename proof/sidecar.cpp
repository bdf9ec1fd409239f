// Sidecars are JSON written whole: a reader sees the old one or the new one, never half.
#include "proof/sidecar.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/file.h"
#include "store/hourstore.h"
#include "store/textfile.h"

namespace {

// By HOURFILE_GAP_*.
const char* const GAP_WHY[] = {"start", "restart", "outage", "input"};
const int GAP_WHYS = int(sizeof GAP_WHY / sizeof GAP_WHY[0]);


// The UTC start of the hour a file's name stands for ("YYYYMMDD_HH", "b" for the later pass of
// a repeated hour), by the zone's rules; false for a name that is none.
bool HourStartUtc(const char* path, int64_t* utc) {
  TimeStamp start = {0, 0};
  int pass = 1;
  return HourFileNameParse(path, &start, &pass) == 0 && TimeUtcOf(start, pass, utc) == 0;
}

}  // namespace

std::string SidecarFormat(const HourFile& hf, int64_t size, const uint8_t sha[DIGEST_BYTES], bool gapsKnown,
                          const std::string& earlier) {
  const char* slash = strrchr(hf.path, '/');
  std::string o = "{\n  \"file\": \"";
  o += slash ? slash + 1 : hf.path;
  o += "\"";
  int64_t utc = 0;
  int offset = 0;
  bool known = HourStartUtc(hf.path, &utc);
  if (known) {
    ClockLocalFromUtc(utc, nullptr, &offset);
    TextAppendF(&o, ",\n  \"utc_start\": \"%s\",\n  \"utc_offset_s\": %d", ClockUtcText(utc).c_str(), offset);
  }
  TextAppendF(&o, ",\n  \"format\": \"%s\",\n  \"rate\": %u,\n  \"channels\": %u", hf.formatName, hf.sampleRate,
              hf.channels);
  const AudioFormat* fmt = AudioFormatFind(hf.formatName);
  int64_t data = size > hf.dataOrigin ? size - hf.dataOrigin : 0;
  int64_t ms = HourFileBytesMs(&hf, data);
  if (fmt && fmt->storage == AUDIOFORMAT_RIFF_PCM) {
    TextAppendF(&o, ",\n  \"frames\": %lld", (long long)(ms * hf.sampleRate / 1000));
  } else {
    TextAppendF(&o, ",\n  \"bytes\": %lld", (long long)size);
  }
  TextAppendF(&o, ",\n  \"duration_ms\": %lld", (long long)ms);
  if (gapsKnown) {
    o += ",\n  \"gaps\": [";
    if (!earlier.empty()) o += "\n" + earlier;
    for (int i = 0; i < hf.gapCount; i++) {
      const HourFileGap& g = hf.gaps[i];
      o += i || !earlier.empty() ? ",\n    {" : "\n    {";
      if (known) TextAppendF(&o, "\"utc_start\": \"%s\", ", ClockUtcText(utc + HourFileBytesMs(&hf, g.at)).c_str());
      TextAppendF(&o, "\"ms\": %lld, \"why\": \"%s\"}", (long long)HourFileBytesMs(&hf, g.bytes),
                  g.why < GAP_WHYS ? GAP_WHY[g.why] : "outage");
    }
    o += hf.gapCount || !earlier.empty() ? "\n  ]" : "]";
    if (hf.gapsMore) TextAppendF(&o, ",\n  \"gaps_not_listed\": %u", hf.gapsMore);
  }
  char hex[DIGEST_HEX];
  DigestHex(sha, hex);
  TextAppendF(&o, ",\n  \"sha256\": \"%s\"\n}\n", hex);
  return o;
}

int SidecarWrite(const HourFile& hf, const uint8_t sha[DIGEST_BYTES], bool gapsKnown) {
  FileHandle* f = FileOpen(hf.path, FILE_READ);
  if (!f) return 1;
  int64_t size = FileSize(f);
  FileClose(f);
  std::string path = std::string(hf.path) + ".json";
  std::string earlier;
  if (hf.appended && gapsKnown) {
    // The gaps of the hour's earlier openings, as their sidecar wrote them.
    TextReader r{};
    bool in = false;
    if (TextReaderOpen(&r, path.c_str()) == 0) {
      while (TextReaderNext(&r) >= 0) {
        std::string l = r.line;
        if (l.find("\"gaps\": [") != std::string::npos) in = l.find(']') == std::string::npos;
        else if (in && l.find(']') != std::string::npos && l.find('{') == std::string::npos) in = false;
        else if (in && !l.empty()) earlier += (earlier.empty() ? "" : ",\n") + l.substr(0, l.find_last_of('}') + 1);
      }
      TextReaderClose(&r);
    }
  }
  std::string text = SidecarFormat(hf, size, sha, gapsKnown, earlier);
  return TextFileReplace(path.c_str(), text.data(), text.size()) == 0 ? 0 : 1;
}

int SidecarRebuild(const char* hourPath) {
  HourFile hf{};
  hf.flags = HOURFILE_READ;
  snprintf(hf.path, sizeof hf.path, "%s", hourPath);
  if (HourFileReadHeader(&hf) != 0) return 1;
  HourFileClose(&hf);
  uint8_t sha[DIGEST_BYTES];
  if (DigestFile(hourPath, sha) != 0) return 1;
  return SidecarWrite(hf, sha, false) == 0 ? 0 : 2;
}

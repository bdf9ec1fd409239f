// The sound-device catalogue: the scan that matches the table against the devices present,
// the logical names, and the opens and closes that count each entry's streams.
#include "audio/devices.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "platform/sound/sound.h"

namespace {

// These names stand in for a device name in the scan's extra round and are matched against the
// table like any other. They also reach the CARD lines through caps.name, so changing one would
// stop stored mapper entries from matching.
const char SOUNDDEV_PLAY_MAPPER[] = "WINDOWS_PLAY_WAVE_MAPPER";
const char SOUNDDEV_RECORD_MAPPER[] = "WINDOWS_RECORD_WAVE_MAPPER";

// The table stops growing at 31 entries, leaving room the options window may use.
enum { SOUNDDEV_APPEND_LIMIT = 30 };

bool IsInput(const SoundDevice& e) { return (e.flags & SOUNDDEV_INPUT) != 0; }

// For an input, support stays untouched, so a rescan keeps whatever the entry held. The name is
// cut to 31 characters plus a terminator, because later code prints it as a C string.
void CopyCaps(SoundDeviceCaps* to, const SoundCaps& from, bool input) {
  to->manufacturerId = from.manufacturerId;
  to->productId = from.productId;
  to->driverVersion = from.driverVersion;
  memcpy(to->name, from.name, sizeof to->name);
  to->name[sizeof to->name - 1] = 0;
  to->formats = from.formats;
  to->channels = from.channels;
  to->reserved = from.reserved;
  if (!input) to->support = from.support;
}

void ScanDirection(bool input) {
  SoundDeviceTable& t = SoundDevices;
  int n = input ? SoundInputCount() : SoundOutputCount();
  if (n > SOUNDDEV_TABLE_SIZE) n = SOUNDDEV_TABLE_SIZE;
  // One round more than there are devices: with n = 2, rounds 0 and 1 ask for real devices and
  // round 2 supplies the mapper. The mapper is therefore handled even when the system reports no
  // device.
  for (int i = 0; i <= n; i++) {
    SoundCaps caps{};
    int32_t id = i;
    if (i < n) {
      // A device whose capabilities cannot be read is passed over, and its table entry, if it has
      // one, is not refreshed.
      if ((input ? SoundInputCaps(i, &caps) : SoundOutputCaps(i, &caps)) != 0) continue;
    } else {
      snprintf(caps.name, sizeof caps.name, "%s", input ? SOUNDDEV_RECORD_MAPPER : SOUNDDEV_PLAY_MAPPER);
      id = SOUNDDEV_MAPPER_ID;
    }
    SoundDevice* found = nullptr;
    // Direction and name identify an entry, not the device number, which is taken afresh from this
    // scan on a match. The operator's enabled bit and a positive open limit survive.
    for (int k = 0; k < t.count && !found; k++)
      if (IsInput(t.entries[k]) == input && strncmp(t.entries[k].caps.name, caps.name, sizeof caps.name) == 0)
        found = &t.entries[k];
    if (found) {
      CopyCaps(&found->caps, caps, input);
      found->flags |= SOUNDDEV_PRESENT;
      // With a limit of 0 the test openCount < maxOpens could never hold, and the entry could not
      // be opened.
      if (found->maxOpens <= 0) found->maxOpens = 1;
      found->deviceId = id;
      continue;
    }
    // Checked only after the search, so a full table still refreshes its known entries. At count
    // 30 the new entry takes index 30 and count becomes 31; the next unknown device is dropped.
    if (t.count > SOUNDDEV_APPEND_LIMIT) continue;
    SoundDevice& e = t.entries[t.count++];
    e = SoundDevice{};
    CopyCaps(&e.caps, caps, input);
    e.deviceId = id;
    e.flags = SOUNDDEV_PRESENT | (input ? uint32_t(SOUNDDEV_INPUT) : 0u);
    if (id != SOUNDDEV_MAPPER_ID) {
      // A new real device is used at once; a mapper waits until the operator enables it, and
      // an input mapper also until it is given a limit.
      e.flags |= SOUNDDEV_ENABLED;
      e.maxOpens = 1;
    } else {
      e.maxOpens = input ? 0 : 1;
    }
  }
}

bool Usable(const SoundDevice& e, bool input) {
  return (e.flags & SOUNDDEV_PRESENT) && (e.flags & SOUNDDEV_ENABLED) && IsInput(e) == input &&
         e.openCount < e.maxOpens;
}

// The last output entry an open tried and the sound system's answer (-1: none tried).
int LastOutputTried = -1, LastOutputError = 0;

// Walks the table in order and goes on to the next usable entry when the sound system refuses one.
// A slot is counted and the handle handed out only on success, so a failed call leaves the open
// counts as they were.
int OpenFirst(SoundDev** out, bool input, const char* logicalName, const SoundFormat& fmt) {
  SoundDeviceTable& t = SoundDevices;
  bool byName = logicalName && *logicalName;
  // Forgets the previous attempt, so that SoundDeviceOutputWhy does not blame an old refusal when
  // no entry is usable this time. Input opens leave this record alone.
  if (!input) LastOutputTried = -1;
  for (int k = 0; k < t.count; k++) {
    SoundDevice& e = t.entries[k];
    if (!Usable(e, input)) continue;
    if (byName && strncasecmp(e.logicalName, logicalName, sizeof e.logicalName) != 0) continue;
    SoundDev* d = nullptr;
    int rc = input ? SoundInputOpen(&d, e.deviceId, fmt) : SoundOutputOpen(&d, e.deviceId, fmt);
    if (!input) LastOutputTried = k, LastOutputError = rc;
    if (rc == 0) {
      e.openCount++;
      *out = d;
      return 0;
    }
  }
  return SOUNDDEV_ERR_NODEVICE;
}

// The handle does not name its table entry, so the entry is found again by direction and device
// number, which must be read before the close. The enabled bit is not asked for: an entry switched
// off while open still gets its slot back. The handle is closed even if no entry matches.
int CloseOne(SoundDev* d, bool input) {
  int id = 0;
  if ((input ? SoundInputGetId(d, &id) : SoundOutputGetId(d, &id)) == 0) {
    SoundDeviceTable& t = SoundDevices;
    for (int k = 0; k < t.count; k++) {
      SoundDevice& e = t.entries[k];
      if ((e.flags & SOUNDDEV_PRESENT) && IsInput(e) == input && e.deviceId == id) {
        if (e.openCount > 0) e.openCount--;
        break;
      }
    }
  }
  return input ? SoundInputClose(d) : SoundOutputClose(d);
}

}  // namespace

// Numbering comes last because the scans may append entries, which have no logical name until
// then.
void SoundDeviceScan() {
  ScanDirection(false);
  ScanDirection(true);
  SoundDeviceNumber();
}

// Entries that are absent or off use up no number and keep their old name. Inputs that are
// enabled, off, enabled become REC0, unchanged, REC1, so switching one off renumbers those after
// it.
void SoundDeviceNumber() {
  SoundDeviceTable& t = SoundDevices;
  // The order of the two limits matters: an empty table first gives -1, which the next line lifts
  // to 0.
  if (t.selected >= t.count) t.selected = t.count - 1;
  if (t.selected < 0) t.selected = 0;
  int inputs = 0, outputs = 0;
  for (int k = 0; k < t.count; k++) {
    SoundDevice& e = t.entries[k];
    if (!(e.flags & SOUNDDEV_PRESENT) || !(e.flags & SOUNDDEV_ENABLED)) continue;
    if (IsInput(e))
      snprintf(e.logicalName, sizeof e.logicalName, "REC%d", inputs++);
    else
      snprintf(e.logicalName, sizeof e.logicalName, "PLAY%d", outputs++);
  }
}

int SoundDeviceOpenOutput(SoundDev** out, const SoundFormat& fmt) { return OpenFirst(out, false, nullptr, fmt); }

void SoundDeviceOutputWhy(char* out, int size) {
  if (size <= 0) return;
  const SoundDeviceTable& t = SoundDevices;
  int present = 0, enabled = 0;
  const SoundDevice* busy = nullptr;
  for (int k = 0; k < t.count && k < SOUNDDEV_TABLE_SIZE; k++) {
    const SoundDevice& e = t.entries[k];
    if (IsInput(e) || !(e.flags & SOUNDDEV_PRESENT)) continue;
    present++;
    if (!(e.flags & SOUNDDEV_ENABLED)) continue;
    enabled++;
    if (e.openCount >= e.maxOpens && !busy) busy = &e;
  }
  // A recorded attempt is reported first, since it proves that a present, enabled entry with a
  // free slot existed. The counts gathered above explain only the case where nothing was tried.
  if (LastOutputTried >= 0 && LastOutputTried < t.count) {
    const SoundDevice& e = t.entries[LastOutputTried];
    snprintf(out, size_t(size), "%s (%s) refused it, sound system error %d", e.logicalName, e.caps.name,
             LastOutputError);
  } else if (present == 0) {
    snprintf(out, size_t(size), "this machine has none");
  } else if (enabled == 0) {
    snprintf(out, size_t(size), "none is enabled (options window F10, or a CARD line: kestrivon-tool devices)");
  } else if (busy) {
    snprintf(out, size_t(size), "%s (%s) is in use by %d of %d streams", busy->logicalName, busy->caps.name,
             busy->openCount, busy->maxOpens);
  } else {
    snprintf(out, size_t(size), "none could be opened");
  }
}

// The logger whose stream "RECn" names, or -1 for a card's name.
int StreamLoggerOf(const char* logicalName) {
  if (!logicalName || strncasecmp(logicalName, "REC", 3) != 0) return -1;
  const char* n = logicalName + 3;
  if (n[0] < '0' || n[0] >= '0' + SOUNDDEV_STREAMS || n[1] != '\0') return -1;
  return SoundDevices.streamUrls[n[0] - '0'][0] ? n[0] - '0' : -1;
}

int SoundDeviceOpenInput(SoundDev** out, const char* logicalName, const SoundFormat& fmt) {
  int logger = StreamLoggerOf(logicalName);
  if (logger >= 0) {
    SoundDev* d = nullptr;
    if (SoundStreamInputOpen(&d, SoundDevices.streamUrls[logger], fmt) != 0) return SOUNDDEV_ERR_NODEVICE;
    *out = d;
    return 0;
  }
  return OpenFirst(out, true, logicalName, fmt);
}

int SoundDeviceCloseOutput(SoundDev* d) { return CloseOne(d, false); }
int SoundDeviceCloseInput(SoundDev* d) { return CloseOne(d, true); }

void SoundDeviceStreamShown(int logger, char* out, int size) {
  if (size <= 0) return;
  out[0] = '\0';
  if (logger < 0 || logger >= SOUNDDEV_STREAMS) return;
  const char* url = SoundDevices.streamUrls[logger];
  const char* user = strstr(url, "://");
  user = user ? user + 3 : url;
  const char* at = strchr(user, '@');
  const char* slash = strchr(user, '/');
  const char* colon = strchr(user, ':');
  if (at && (!slash || at < slash) && colon && colon < at)
    snprintf(out, size_t(size), "%.*s:***%s", int(colon - url), url, at);
  else
    snprintf(out, size_t(size), "%s", url);
}

int SoundDeviceStreamDescribe(int logger, SoundDeviceRow* out) {
  if (logger < 0 || logger >= SOUNDDEV_STREAMS || !SoundDevices.streamUrls[logger][0]) return 1;
  char url[SOUNDDEV_URL_SIZE];
  SoundDeviceStreamShown(logger, url, sizeof url);
  out->kind = "input (stream)";
  out->state = "enabled";
  snprintf(out->shortName, sizeof out->shortName, "REC%d", logger);
  // Too long for the row: the address's end gives way to "...".
  const int room = int(sizeof out->cardLine) - 8 - 1;
  if (int(strlen(url)) > room)
    snprintf(out->cardLine, sizeof out->cardLine, "SRCU {%.*s...}", room - 3, url);
  else
    snprintf(out->cardLine, sizeof out->cardLine, "SRCU {%.*s}", room, url);
  return 0;
}

int SoundDeviceDescribe(int index, SoundDeviceRow* out) {
  const SoundDeviceTable& t = SoundDevices;
  if (index < 0 || index >= t.count || index >= SOUNDDEV_TABLE_SIZE) return 1;
  const SoundDevice& e = t.entries[index];
  bool input = IsInput(e), present = (e.flags & SOUNDDEV_PRESENT) != 0;
  if (e.deviceId == SOUNDDEV_MAPPER_ID && present)
    out->kind = input ? "input (default PCM)" : "output (default PCM)";
  else
    out->kind = input ? "input" : "output";
  out->state = !present ? "absent" : ((e.flags & SOUNDDEV_ENABLED) ? "enabled" : "off");
  out->shortName[0] = 0;
  // Worked out rather than copied from logicalName, so that an entry that is off shows the number
  // it would get. An input at index 3 with two enabled, present inputs before it gives REC2.
  if (present) {
    // The numbering counts the present, enabled entries of the direction before this one.
    int before = 0;
    for (int k = 0; k < index; k++) {
      const SoundDevice& o = t.entries[k];
      if ((o.flags & SOUNDDEV_PRESENT) && (o.flags & SOUNDDEV_ENABLED) && IsInput(o) == input) before++;
    }
    snprintf(out->shortName, sizeof out->shortName, "%s%d", input ? "REC" : "PLAY", before);
  }
  // As a save writes it, with the enabled bit and at least one open allowed.
  snprintf(out->cardLine, sizeof out->cardLine, "CARD 0x%X %d {%.*s}{%s}",
           e.flags | SOUNDDEV_ENABLED, e.maxOpens > 0 ? e.maxOpens : 1, SOUNDDEV_NAME_SIZE - 1,
           e.caps.name, out->shortName);
  return 0;
}

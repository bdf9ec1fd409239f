// The configuration file: line-per-setting text, four-letter keywords, texts in braces.
#include "store/config.h"

#include <cstdio>
#include <map>
#include <set>
#include <cstring>

#include "analysis/loudalarm.h"
#include "model/logger.h"
#include "audio/devices.h"
#include "audio/hourfile.h"
#include "proof/audit.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/serial/serial.h"
#include "store/eventlog.h"
#include "store/hourstore.h"
#include "store/textfile.h"

int32_t RecordSampleRate = 32000;
char RecordFormatName[CONFIG_TEXT_SIZE] = "MP3 64K";
int32_t ComPortBaud = 9600;
char ComPortName[CONFIG_PORT_NAME_SIZE] = "COM1";
int32_t PulseTimeout = 1000;
int32_t ErrorCount = 5;
char HookCommand[CONFIG_ALARM_TEXT_SIZE] = "";
char HookKinds[CONFIG_KINDS_SIZE] = "";
char WebhookUrl[CONFIG_ALARM_TEXT_SIZE] = "";
char WebhookKinds[CONFIG_KINDS_SIZE] = "";
int32_t HttpPort = CONFIG_HTTP_PORT_DEFAULT;
char HttpAddress[CONFIG_ADDRESS_SIZE] = CONFIG_HTTP_ADDRESS_DEFAULT;
char HttpPasswordHash[CONFIG_HASH_SIZE] = "";
int32_t HttpAudioHours = CONFIG_HTTP_HOURS_DEFAULT;

// Called at the end of a successful load only; while it is null the load skips it.
static void (*TitleHook)() = nullptr;

void ConfigSetTitleHook(void (*titleUpdate)()) { TitleHook = titleUpdate; }

void ConfigSettingsInit() {
  StoragePresetName[0] = '\0';
  RecordSampleRate = 32000;
  TextCopy(RecordFormatName, CONFIG_TEXT_SIZE, "MP3 64K");
  ComPortBaud = 9600;
  TextCopy(ComPortName, CONFIG_PORT_NAME_SIZE, "COM1");
  PulseTimeout = 1000;
  ErrorCount = 5;
  HookCommand[0] = '\0';
  HookKinds[0] = '\0';
  WebhookUrl[0] = '\0';
  WebhookKinds[0] = '\0';
  HttpPort = CONFIG_HTTP_PORT_DEFAULT;
  TextCopy(HttpAddress, CONFIG_ADDRESS_SIZE, CONFIG_HTTP_ADDRESS_DEFAULT);
  HttpPasswordHash[0] = '\0';
  HttpAudioHours = CONFIG_HTTP_HOURS_DEFAULT;
  for (LoudAlarmSetting& l : LoudAlarmSettings) l = LoudAlarmSetting{};
}

void ConfigRecordFormatCheck() {
  const AudioFormat* f = AudioFormatFind(RecordFormatName);
  if (f != nullptr && (f->storage == AUDIOFORMAT_RIFF_MPEG2 || f->storage == AUDIOFORMAT_RIFF_MPEG3)) {
    // The recording stream refuses these, so every hour would hold no audio at all.
    Printf("Format <%s> is played back but not recorded: recording MP3 64K\n", RecordFormatName);
    TextCopy(RecordFormatName, CONFIG_TEXT_SIZE, "MP3 64K");
    return;
  }
  // Only MP3 has a bit rate to check; an unknown name and the other storage kinds stay as they
  // are.
  if (f == nullptr || f->storage != AUDIOFORMAT_MP3) return;
  if (Mp3BitRateAllowed(static_cast<uint32_t>(RecordSampleRate), AudioFormatBitRate(RecordFormatName))) return;
  // The encoder would write another rate than the one the time mapping counts with.
  Printf("MPEG has no bit rate <%s> at %d Hz: recording MP3 64K\n", RecordFormatName, RecordSampleRate);
  TextCopy(RecordFormatName, CONFIG_TEXT_SIZE, "MP3 64K");
}

static int32_t Clamp(int32_t v, int32_t low, int32_t high) {
  return v < low ? low : (v > high ? high : v);
}

/*=== loading ===*/

struct ConfigCursor {
  // Index into Loggers that the DATA, RECD, CHN and AUDO lines act on, until the next LOGR line.
  int logger;
  // Storage folder slot the next AUDO line fills.
  int path;
};

static void ConfigCardLoad(const char* p) {
  SoundDeviceTable& t = SoundDevices;
  // The count is also the index of the next free entry, so a full table drops the card instead of
  // writing past the end.
  if (t.count < 0 || t.count >= SOUNDDEV_TABLE_SIZE) return;
  SoundDevice& d = t.entries[t.count];
  memset(&d, 0, sizeof d);
  // Each read moves e past what it took, so the reads must follow the order in which ConfigFormat
  // writes the fields.
  const char* e = p;
  // The scan sets the present bit again for the devices it finds.
  d.flags = TextUnsigned(e, &e) & ~static_cast<uint32_t>(SOUNDDEV_PRESENT);
  d.maxOpens = static_cast<int32_t>(TextUnsigned(e, &e));
  e = TextField(e, d.caps.name, SOUNDDEV_NAME_SIZE);
  TextField(e, d.logicalName, SOUNDDEV_NAME_SIZE);
  t.count++;
}

// "{text}" or "KINDS {text}": the word before the braces ("all", "dead-air,error") says which
// events the alarm takes; the alarms read it.
static void ConfigAlarmLoad(const char* p, char* text, char* kinds) {
  while (*p == ' ' || *p == '\t') p++;
  size_t n = strcspn(p, " \t{");
  snprintf(kinds, CONFIG_KINDS_SIZE, "%.*s", (int)(n < CONFIG_KINDS_SIZE ? n : CONFIG_KINDS_SIZE - 1), p);
  TextField(p + n, text, CONFIG_ALARM_TEXT_SIZE);
}

static void ConfigLineLoad(const char* line, ConfigCursor* at) {
  if (strlen(line) < 4) return;
  const char* p = line + 4;
  LoggerState& l = Loggers[at->logger];
  const char* e = p;
  auto is = [line](const char* key) { return memcmp(line, key, 4) == 0; };
  if (is("LOGR")) {
    at->logger = Clamp(TextDecimal(p), 0, LOGGER_COUNT - 1);
    at->path = 0;
  } else if (is("DATA")) {
    char name[LOGGER_PATH_SIZE], why[64];
    TextField(p, name, LOGGER_PATH_SIZE);
    // A save would write the event log over whatever the line names.
    if (name[0] && EventLogNameCheck(name, why, sizeof why) != 0)
      Printf("DATA {%s} is %s: not used as the event log\n", name, why);
    else
      TextCopy(l.logFileName, LOGGER_PATH_SIZE, name);
  } else if (is("RECD")) {
    // Only 1 makes a logger record: its folders may be another machine's, filled from there.
    l.recording = at->logger != 0 && TextNumber(e, &e) == 1;
  } else if (is("CHNL")) {
    TextField(p, l.channelNames[CHANNEL_NAME_LEFT], LOGGER_NAME_SIZE);
  } else if (is("CHNR")) {
    TextField(p, l.channelNames[CHANNEL_NAME_RIGHT], LOGGER_NAME_SIZE);
  } else if (is("CHNS")) {
    TextField(p, l.channelNames[CHANNEL_NAME_STEREO], LOGGER_NAME_SIZE);
  } else if (is("CHNE")) {
    TextField(p, l.channelNames[CHANNEL_NAME_EXTERNAL], LOGGER_NAME_SIZE);
  } else if (is("NAME")) {
    TextField(p, l.stationName, LOGGER_NAME_SIZE);
  } else if (is("AUDO")) {
    if (at->path < LOGGER_PATHS) TextField(p, l.storagePaths[at->path], LOGGER_PATH_SIZE);
    if (at->path < LOGGER_PATHS + 1) at->path++;
  } else if (is("ARCH")) {
    TextField(p, l.archiveRemote, LOGGER_PATH_SIZE);
  } else if (is("SRCU")) {
    TextField(p, SoundDevices.streamUrls[at->logger], SOUNDDEV_URL_SIZE);
  } else if (is("LOUD")) {
    if (LoudAlarmParse(p, &LoudAlarmSettings[at->logger]) != 0)
      Printf("LOUD%s is not \"target tolerance seconds [peak]\": logger %d has no loudness alarm\n", p, at->logger);
  } else if (is("CARD")) {
    ConfigCardLoad(p);
  } else if (is("HSTY")) {
    char word[16];
    if (sscanf(e, " %15[a-z]", word) == 1) {
      if (StoragePresetSet(word) != 0) Printf("HSTY %s is no retention preset: %d days kept\n", word, StorageTime.day);
    } else {
      int32_t days = TextNumber(e, &e);
      StorageTimeSet(days, TextNumber(e, &e));
    }
  } else if (is("DAIR")) {
    int64_t tenths = static_cast<int64_t>(TextNumber(e, &e)) * 10;
    DeadAirTime = static_cast<int32_t>(tenths < 10 ? 10 : (tenths > 6000 ? 6000 : tenths));
    DeadAirLevel = TextNumber(e, &e);
  } else if (is("FMAT")) {
    int32_t rate = TextNumber(e, &e);
    RecordSampleRate = rate == 44100 ? 44100 : 32000;
    TextField(e, RecordFormatName, CONFIG_TEXT_SIZE);
    ConfigRecordFormatCheck();
  } else if (is("COMM")) {
    int32_t baud = TextNumber(e, &e);
    ComPortBaud = baud < 100 ? 9600 : baud;
    TextField(e, ComPortName, CONFIG_PORT_NAME_SIZE);
  } else if (is("HOOK")) {
    ConfigAlarmLoad(p, HookCommand, HookKinds);
  } else if (is("HURL")) {
    ConfigAlarmLoad(p, WebhookUrl, WebhookKinds);
  } else if (is("PULS")) {
    PulseTimeout = Clamp(TextNumber(e, &e), 10, 10000);
    int32_t errors = TextNumber(e, &e);
    ErrorCount = errors < 3 ? 3 : errors;
  } else if (is("HTTP")) {
    while (*e == ' ' || *e == '\t') e++;
    bool off = strncmp(e, "off", 3) == 0;
    int32_t port = off ? 0 : TextNumber(e, &e);
    if (off) e += 3;
    HttpPort = port < 0 || port > 65535 ? CONFIG_HTTP_PORT_DEFAULT : port;
    TextField(e, HttpAddress, CONFIG_ADDRESS_SIZE);
    if (!HttpAddress[0]) TextCopy(HttpAddress, CONFIG_ADDRESS_SIZE, CONFIG_HTTP_ADDRESS_DEFAULT);
  } else if (is("HPWD")) {
    TextField(p, HttpPasswordHash, CONFIG_HASH_SIZE);
  } else if (is("HMAX")) {
    HttpAudioHours = Clamp(TextNumber(e, &e), 1, CONFIG_HTTP_HOURS_MAX);
  }
}

// One folder however it is written: with or without trailing slashes, or two spellings of
// one existing folder.
static bool ConfigFoldersSame(const char* a, const char* b) {
  // Trimming stops at one character, so the root "/" stays "/"; "audio/" and "audio//" both
  // compare as "audio".
  size_t la = strlen(a), lb = strlen(b);
  while (la > 1 && a[la - 1] == '/') la--;
  while (lb > 1 && b[lb - 1] == '/') lb--;
  // The text compare also covers folders that do not exist yet.
  return (la == lb && memcmp(a, b, la) == 0) || FileSame(a, b);
}

static bool ConfigLogsSame(const char* a, const char* b) {
  return strcmp(a, b) == 0 || FileSame(a, b);
}

// Whether an earlier recording logger than `logger` uses folder (or log, when isLog).
static int ConfigEarlierUser(int logger, const char* name, bool isLog) {
  // Only lower indices are searched, so of several loggers sharing a name the lowest keeps it.
  // Unusable names are passed over, which means two loggers without a name do not clash.
  for (int i = 0; i < logger; i++) {
    if (!LoggerRecords(i)) continue;
    const LoggerState& o = Loggers[i];
    if (isLog) {
      if (TextNameUsable(o.logFileName) && ConfigLogsSame(o.logFileName, name)) return i;
      continue;
    }
    for (int p = 0; p < LOGGER_PATHS; p++)
      if (TextNameUsable(o.storagePaths[p]) && ConfigFoldersSame(o.storagePaths[p], name)) return i;
  }
  return -1;
}

void ConfigSharingRefuse() {
  // Ascending order matters: each logger is settled before later ones are compared with it. A
  // logger's own folders are not compared with each other.
  for (int i = 1; i < LOGGER_COUNT; i++) {
    if (!LoggerRecords(i)) continue;
    LoggerState& l = Loggers[i];
    for (int p = 0; p < LOGGER_PATHS; p++) {
      if (!TextNameUsable(l.storagePaths[p])) continue;
      int other = ConfigEarlierUser(i, l.storagePaths[p], false);
      if (other < 0) continue;
      Printf("Logger %d: folder {%s} is logger %d's: not used\n", i, l.storagePaths[p], other);
      l.storagePaths[p][0] = '\0';
    }
    int other = ConfigEarlierUser(i, l.logFileName, true);
    if (other < 0) continue;
    char fallback[LOGGER_PATH_SIZE];
    snprintf(fallback, sizeof fallback, CONFIG_LOGGER_LOG_NAME, i);
    // The substitute name may itself be in use: if logger 1 already logs to "kestrivon-2.dat",
    // logger 2 ends up with no event log. A later logger holding the name gives it up on its own
    // turn.
    bool fallbackFree = ConfigEarlierUser(i, fallback, true) < 0;
    Printf("Logger %d: event log {%s} is logger %d's: %s%s\n", i, l.logFileName, other,
           fallbackFree ? "using " : "no events are kept", fallbackFree ? fallback : "");
    TextCopy(l.logFileName, LOGGER_PATH_SIZE, fallbackFree ? fallback : "");
  }
}

void StorageTimeSet(int32_t days, int32_t hours) {
  days = Clamp(days, 0, 400);
  hours = Clamp(hours, days == 0 ? 2 : 0, 23);
  StorageTime = TimeMake(days, hours * TIME_MS_PER_HOUR);
  StoragePresetName[0] = 0;
}

// Broadcasters' retention of recordings: Ofcom (UK) 42 days, CRTC (Canada) 28 days, ACMA
// (Australia) 42 days, Ireland's Coimisiún na Meán 180 days.
const StoragePreset STORAGE_PRESETS[] = {{"ofcom", 42}, {"crtc", 28}, {"acma", 42}, {"ireland", 180}};
const int STORAGE_PRESET_COUNT = int(sizeof STORAGE_PRESETS / sizeof STORAGE_PRESETS[0]);
char StoragePresetName[16] = "";

int StoragePresetSet(const char* name) {
  for (const StoragePreset& p : STORAGE_PRESETS) {
    if (strcmp(p.name, name) != 0) continue;
    StorageTimeSet(p.days, 0);
    snprintf(StoragePresetName, sizeof StoragePresetName, "%s", p.name);
    return 0;
  }
  return 1;
}

int ConfigLoadFrom(const char* path) {
  TextReader r;
  if (TextReaderOpen(&r, path) != 0) return 1;
  TextReaderNext(&r);  // the version line, whatever it says
  ConfigCursor at = {0, 0};
  while (TextReaderNext(&r) >= 0) ConfigLineLoad(r.line, &at);
  TextReaderClose(&r);
  // Default names go in before ConfigSharingRefuse so that they are checked for clashes as well.
  if (!TextNameUsable(Loggers[0].logFileName))
    TextCopy(Loggers[0].logFileName, LOGGER_PATH_SIZE, CONFIG_DEFAULT_LOG_NAME);
  for (int i = 1; i < LOGGER_COUNT; i++)
    if (LoggerRecords(i) && !TextNameUsable(Loggers[i].logFileName))
      snprintf(Loggers[i].logFileName, LOGGER_PATH_SIZE, CONFIG_LOGGER_LOG_NAME, i);
  ConfigSharingRefuse();
  if (TitleHook) TitleHook();
  return 0;
}

// The settings as the working folder's file last held them, read or saved: what a save changes
// is told against it, not against the file's own spelling.
static std::string ConfigSavedText;

int ConfigLoad() {
  int rc = ConfigLoadFrom(CONFIG_FILE_NAME);
  ConfigSavedText.clear();
  if (rc == 0) ConfigFormat(&ConfigSavedText);
  return rc;
}

/*=== saving ===*/

void ConfigFormat(std::string* out) {
  out->append("VERSION 2.0\n");
  for (int i = 0; i < SoundDevices.count && i < SOUNDDEV_TABLE_SIZE; i++) {
    const SoundDevice& d = SoundDevices.entries[i];
    unsigned char first = static_cast<unsigned char>(d.caps.name[0]);
    if (first < 0x20 || first >= 0x7F) continue;  // control, DEL, high byte; also the empty name
    TextAppendF(out, "CARD 0x%X %d {%.*s}{%.*s}\n", d.flags, d.maxOpens,
                SOUNDDEV_NAME_SIZE - 1, d.caps.name, SOUNDDEV_NAME_SIZE - 1, d.logicalName);
  }
  if (StoragePresetName[0]) TextAppendF(out, "HSTY %s\n", StoragePresetName);
  else TextAppendF(out, "HSTY %d %d\n", StorageTime.day, StorageTime.ms / TIME_MS_PER_HOUR);
  TextAppendF(out, "DAIR %d %d\n", DeadAirTime / 10, DeadAirLevel);
  TextAppendF(out, "FMAT %d {%.*s}\n", RecordSampleRate, CONFIG_TEXT_SIZE - 1, RecordFormatName);
  TextAppendF(out, "COMM %d {%.*s}\n", ComPortBaud, CONFIG_PORT_NAME_SIZE - 1, ComPortName);
  TextAppendF(out, "PULS %d %d\n", PulseTimeout, ErrorCount);
  TextAppendF(out, "HTTP %d {%.*s}\n", HttpPort, CONFIG_ADDRESS_SIZE - 1, HttpAddress);
  TextAppendF(out, "HPWD {%.*s}\n", CONFIG_HASH_SIZE - 1, HttpPasswordHash);
  TextAppendF(out, "HMAX %d\n", HttpAudioHours);
  TextAppendF(out, "HOOK %s%s{%.*s}\n", HookKinds, HookKinds[0] ? " " : "", CONFIG_ALARM_TEXT_SIZE - 1,
              HookCommand);
  TextAppendF(out, "HURL %s%s{%.*s}\n", WebhookKinds, WebhookKinds[0] ? " " : "",
              CONFIG_ALARM_TEXT_SIZE - 1, WebhookUrl);
  for (int i = 0; i < LOGGER_COUNT; i++) {
    const LoggerState& l = Loggers[i];
    TextAppendF(out, "LOGR %d\n", i);
    TextAppendF(out, "DATA {%.*s}\n", LOGGER_PATH_SIZE - 1, l.logFileName);
    if (i != 0) TextAppendF(out, "RECD %d\n", l.recording ? 1 : 0);
    // Only a logger that has one: a file of card loggers stays as it was.
    if (SoundDevices.streamUrls[i][0])
      TextAppendF(out, "SRCU {%.*s}\n", SOUNDDEV_URL_SIZE - 1, SoundDevices.streamUrls[i]);
    static const char* const kChannelKeys[4] = {"CHNL", "CHNR", "CHNS", "CHNE"};
    for (int c = 0; c < 4; c++)
      TextAppendF(out, "%s {%.*s}\n", kChannelKeys[c], LOGGER_NAME_SIZE - 1, l.channelNames[c]);
    // Only a logger that has one: without it the stereo channel's name stands.
    if (l.stationName[0]) TextAppendF(out, "NAME {%.*s}\n", LOGGER_NAME_SIZE - 1, l.stationName);
    for (int p = 0; p < LOGGER_PATHS; p++)
      TextAppendF(out, "AUDO {%.*s}\n", LOGGER_PATH_SIZE - 1, l.storagePaths[p]);
    if (l.archiveRemote[0]) TextAppendF(out, "ARCH {%.*s}\n", LOGGER_PATH_SIZE - 1, l.archiveRemote);
    char loud[LOUDALARM_TEXT_SIZE];
    LoudAlarmFormat(LoudAlarmSettings[i], loud, sizeof loud);
    if (loud[0]) TextAppendF(out, "LOUD %s\n", loud);
  }
}

int ConfigSaveTo(const char* path) {
  std::string text;
  ConfigFormat(&text);
  return TextFileReplace(path, text.data(), text.size());
}

// The settings lines keyed by their place: "LOGR 3 AUDO 2" is logger 3's third folder line.
static std::map<std::string, std::string> ConfigLinesKeyed(const std::string& text) {
  std::map<std::string, std::string> out;
  std::map<std::string, int> seen;
  std::string section = "", line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    line = text.substr(at, end - at);
    at = end + 1;
    std::string word = line.substr(0, 4);
    if (word == "LOGR") section = line + " ";
    std::string key = section + word;
    out[key + " " + std::to_string(seen[key]++)] = line;
  }
  return out;
}

// Each setting line the save changes goes to the audit trail, its old and new text (a password's
// hash stands as "(changed)").
static void ConfigAuditChanges(const std::string& before, const std::string& after) {
  if (before.empty()) {
    // A first run writes every line: one record says so.
    AuditRecord r;
    r.kind = "setting";
    r.user = AuditUserName();
    r.line = "all";
    r.newValue = "written whole";
    AuditQueue(r);
    return;
  }
  std::map<std::string, std::string> a = ConfigLinesKeyed(before), b = ConfigLinesKeyed(after);
  std::set<std::string> keys;
  for (const auto& kv : a) keys.insert(kv.first);
  for (const auto& kv : b) keys.insert(kv.first);
  for (const std::string& k : keys) {
    std::string o = a.count(k) ? a[k] : "", n = b.count(k) ? b[k] : "";
    if (o == n) continue;
    AuditRecord r;
    r.kind = "setting";
    r.user = AuditUserName();
    r.line = k.substr(0, k.rfind(' '));
    bool secret = r.line.size() >= 4 && r.line.compare(r.line.size() - 4, 4, "HPWD") == 0;
    r.oldValue = secret && !o.empty() ? "(changed)" : o;
    r.newValue = secret && !n.empty() ? "(changed)" : n;
    AuditQueue(r);
  }
}

int ConfigSave() {
  int rc = ConfigSaveTo(CONFIG_FILE_NAME);
  if (rc == 0) {
    std::string after;
    ConfigFormat(&after);
    ConfigAuditChanges(ConfigSavedText, after);
    ConfigSavedText.swap(after);
  }
  return rc;
}

/*=== first run ===*/

void ConfigFirstRunDefaults() {
  TextCopy(Loggers[0].logFileName, LOGGER_PATH_SIZE, CONFIG_DEFAULT_LOG_NAME);
  TextCopy(Loggers[0].storagePaths[0], LOGGER_PATH_SIZE, CONFIG_FIRST_RUN_FOLDER);
}

int ConfigFirstRun() {
  if (FileExists(CONFIG_FILE_NAME)) return -1;
  ConfigFirstRunDefaults();
  // The kernel's console is no contact input: opening it is refused, an error at every start.
  if (SerialIsConsole(ComPortName)) {
    Printf("First run: serial port %s is the system console here, so the external contacts are "
           "off; to use them, name their port in the COMM line of %s (docs/serial-wiring.md)\n",
           ComPortName, CONFIG_FILE_NAME);
    ComPortName[0] = '\0';
  }
  // Without a storage folder nothing would reach the disk, so a first start records at once.
  if (FileMakeDirs(CONFIG_FIRST_RUN_FOLDER) != 0) {
    Printf("First run: cannot make the folder %s here; no hour file can be stored\n",
           CONFIG_FIRST_RUN_FOLDER);
    ConfigSave();
    return 1;
  }
  if (ConfigSave() != 0) return 1;  // the save has said why
  Printf("First run: wrote %s with the default settings; recording into %s\n", CONFIG_FILE_NAME,
         CONFIG_FIRST_RUN_FOLDER);
  return 0;
}

// The folder path is in, into out: "." for a bare name, "/" for one at the root.
static void ConfigParentOf(const char* path, char* out, size_t size) {
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') n--;
  while (n > 0 && path[n - 1] != '/') n--;
  while (n > 1 && path[n - 1] == '/') n--;
  if (n == 0) snprintf(out, size, ".");
  else snprintf(out, size, "%.*s", (int)n, path);
}

int ConfigFoldersMake() {
  int made = 0;
  for (int i = 0; i < LOGGER_COUNT; i++) {
    if (!LoggerRecords(i)) continue;
    for (const char* folder : Loggers[i].storagePaths) {
      if (!StorageFolderTakesPart(folder) || FileKindOf(folder) != FILE_KIND_NONE) continue;
      // Only the last step: a missing parent may be a disk not mounted yet, never made here.
      char parent[LOGGER_PATH_SIZE];
      ConfigParentOf(folder, parent, sizeof parent);
      if (FileKindOf(parent) != FILE_KIND_FOLDER) continue;
      if (FileMakeDirs(folder) != 0) {
        Printf("Storage folder %s of LOGR %d cannot be made\n", folder, i);
        continue;
      }
      Printf("Storage folder %s of LOGR %d did not exist: made it\n", folder, i);
      made++;
    }
  }
  return made;
}

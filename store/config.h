// The configuration file "kestrivon.cfg": every setting that survives a restart, read once at
// start-up and rewritten whole whenever the operator changes one. Not the options window.
#pragma once
#include <cstdint>
#include <string>

enum {
  CONFIG_TEXT_SIZE = 32,        // format name, terminator included
  CONFIG_PORT_NAME_SIZE = 256,  // port name: stable /dev/serial/by-id/ names run long
  CONFIG_ALARM_TEXT_SIZE = 1024, // the HOOK command and the HURL address, terminator included
  CONFIG_ADDRESS_SIZE = 64,     // the web server's listen address, terminator included
  CONFIG_HASH_SIZE = 128,       // the web password's hash, terminator included
  CONFIG_KINDS_SIZE = 96,       // the kind list of HOOK and HURL, terminator included
};

enum : int32_t {
  CONFIG_HTTP_PORT_DEFAULT = 8750,
  CONFIG_HTTP_HOURS_DEFAULT = 4,   // the longest audio block one web request may ask for
  CONFIG_HTTP_HOURS_MAX = 24,
};
#define CONFIG_HTTP_ADDRESS_DEFAULT "127.0.0.1"


#define CONFIG_FILE_NAME "kestrivon.cfg"
#define CONFIG_DEFAULT_LOG_NAME "kestrivon.dat"
#define CONFIG_LOGGER_LOG_NAME "kestrivon-%d.dat"  // a recording logger 1-7 without a usable DATA
#define CONFIG_FIRST_RUN_FOLDER "audio/"  // storage folder 0 of a first run, in the working folder

// The settings this module owns (the others live with the logger table and the devices).
extern int32_t RecordSampleRate;                 // Hz: 32000 or 44100
extern char RecordFormatName[CONFIG_TEXT_SIZE];  // format of every new hour file
extern int32_t ComPortBaud;
extern char ComPortName[CONFIG_PORT_NAME_SIZE];
extern int32_t PulseTimeout;                     // tenths of a second
extern int32_t ErrorCount;
extern char HookCommand[CONFIG_ALARM_TEXT_SIZE];  // run for each event; empty: none
extern char HookKinds[CONFIG_KINDS_SIZE];        // "", "all" or kind words joined by commas
extern char WebhookUrl[CONFIG_ALARM_TEXT_SIZE];   // each event is POSTed here; empty: none
extern char WebhookKinds[CONFIG_KINDS_SIZE];     // as HookKinds
extern int32_t HttpPort;                           // 0: no web server
extern char HttpAddress[CONFIG_ADDRESS_SIZE];      // numeric IPv4 or IPv6 address to listen on
extern char HttpPasswordHash[CONFIG_HASH_SIZE];    // crypt(3) hash of the operator's password, or ""
extern int32_t HttpAudioHours;                     // 1 to CONFIG_HTTP_HOURS_MAX

// Puts the settings above back to their static defaults (start-up state). Cannot fail.
void ConfigSettingsInit();
// A RecordFormatName that would record nothing (RIFF MPEG, or an MP3 bit rate MPEG does not
// have at RecordSampleRate) becomes "MP3 64K" (console line). Cannot fail.
void ConfigRecordFormatCheck();

// Sets StorageTime within what the file carries: days 0-400, hours 0-23 and at least 2 when the
// days are 0 (a shorter time would purge the hour being recorded); no preset is named then.
// Cannot fail.
void StorageTimeSet(int32_t days, int32_t hours);

// The retention a regulator asks for, by name: `HSTY ofcom` stands for its days.
struct StoragePreset {
  const char* name;
  int32_t days;
};
extern const StoragePreset STORAGE_PRESETS[];
extern const int STORAGE_PRESET_COUNT;
// The preset StorageTime was set from, or "" when it was set in days.
extern char StoragePresetName[16];
// Sets StorageTime to the preset's days, the name kept for the next save. 0, or 1 for a name
// that is no preset (nothing changed).
int StoragePresetSet(const char* name);

// Fills the settings from CONFIG_FILE_NAME in the working directory (see ConfigLoadFrom).
int ConfigLoad();
// Fills the settings from the file at path; every setting no line sets keeps its value, then
// logger 0 gets the default event log name if it has no usable one, and so does each recording
// logger 1-7 (CONFIG_LOGGER_LOG_NAME), ConfigSharingRefuse runs, and the title hook runs.
// 0 loaded; 1 cannot open (nothing changed, no default name, no title refresh).
int ConfigLoadFrom(const char* path);

// Two recording loggers never write into one folder or one event log: a recording logger 1-7
// loses each storage folder an earlier recording logger uses (emptied), and an event log an
// earlier one uses becomes CONFIG_LOGGER_LOG_NAME, or none when that is taken too; one console
// line for each. Cannot fail.
void ConfigSharingRefuse();

// Appends the whole file text, exactly as a save writes it, to out. Cannot fail.
void ConfigFormat(std::string* out);
// Rewrites CONFIG_FILE_NAME in the working directory (see ConfigSaveTo).
int ConfigSave();
// Rewrites the file at path safely: 0 saved; 1 failed (old file kept, console line printed).
int ConfigSaveTo(const char* path);

// Gives logger 0 what a first run starts with besides the defaults: the event log
// CONFIG_DEFAULT_LOG_NAME and storage folder 0 CONFIG_FIRST_RUN_FOLDER. Cannot fail.
void ConfigFirstRunDefaults();
// A first run, when CONFIG_FILE_NAME does not exist in the working folder: makes the folder
// CONFIG_FIRST_RUN_FOLDER, applies ConfigFirstRunDefaults, saves the file and says so in one
// console line; when the default serial port is the system console, the port is left empty
// (the external contacts off) with a console line saying how to name one. 0 done; -1 the file
// exists (nothing changed); 1 the file or the folder could
// not be made (the settings are applied all the same, and a console line says what failed).
int ConfigFirstRun();
// Makes each storage folder of a recording logger that does not exist while the folder it
// would be in does (a configuration written before the first start), with a console line for
// each; one whose parent is missing too is left to the hour's retries. Returns the number
// made. Cannot fail (a folder that cannot be made gets a console line).
int ConfigFoldersMake();

// The main window installs its title refresh here; null (no window) does nothing.
void ConfigSetTitleHook(void (*titleUpdate)());

// Hour files: one audio file per clock hour, either RIFF/WAVE with the system's own format tags or
// a raw MP3 stream. Creates, opens, positions and closes them; the codecs live in audio/codec.h.
#pragma once
#include <cstdint>

#include "platform/file.h"

enum : uint32_t {
  HOURFILE_READ = 1,
  HOURFILE_WRITE = 2,  // the only value tested: opened for update, created when missing
};

enum : int {
  HOURFILE_FORMAT_CHARS = 16,   // format name with its terminator
  HOURFILE_PATH_CHARS = 128,    // path with its terminator
  HOURFILE_WAVEFORMAT_BYTES = 256,
  HOURFILE_HEADER_BLOCK = 292,  // bytes read to recognise a file; also the fixed RIFF size
  HOURFILE_HEADER_PCM = 44,     // RIFF header of the PCM family
  HOURFILE_HEADER_MPEG2 = 68,   // RIFF header of MPEG layer 2
  HOURFILE_HEADER_MP3 = 4,      // one MPEG frame header
};

// RIFF format tags.
enum : uint16_t {
  HOURFILE_TAG_PCM = 1,
  HOURFILE_TAG_MPEG = 0x50,       // MPEG layer 2
  HOURFILE_TAG_MPEGLAYER3 = 0x55,
  HOURFILE_TAG_DELTA41 = 0xFFFC,
  HOURFILE_TAG_LOG = 0xFFFD,
  HOURFILE_TAG_DELTA = 0xFFFE,
};

// How a format stores its audio.
enum : uint8_t {
  AUDIOFORMAT_RIFF_PCM = 1,  // RIFF, 44-byte header, PCM or one of the 1-byte codecs
  AUDIOFORMAT_RIFF_MPEG2,    // RIFF, 68-byte header, MPEG layer 2 frames
  AUDIOFORMAT_RIFF_MPEG3,    // RIFF, MPEG layer 3 frames (read only)
  AUDIOFORMAT_MP3,           // raw MP3 stream after one frame header
};

// Sample codecs (the codec numbers of SampleEncode / SampleDecode).
enum : uint8_t {
  CODEC_NONE = 0,
  CODEC_LOG = 2,
  CODEC_DELTA = 3,
};

// One recognised format. A format is named by a text of at most 15 characters (the
// HourFile's formatName); the name selects a row of AudioFormatTable, whole or by prefix.
struct AudioFormat {
  const char* name;    // whole name, or the prefix followed by the bit rate in kbit/s
  bool prefix;         // name is a prefix ("MP3 ", "MPEG2 ", "MPEG3 ")
  bool creatable;      // HourFileCreate accepts it
  uint8_t storage;     // AUDIOFORMAT_*
  uint8_t codec;       // CODEC_*
  uint16_t tag;        // RIFF format tag (0 for raw MP3)
  uint8_t ratio;       // 16-bit PCM bytes per stored byte
  uint8_t deviceBits;  // sample width on the sound-device side (0: the stored format itself)
};
extern const AudioFormat AudioFormatTable[];
extern const int AudioFormatCount;

// A stretch of an hour file stored as padding rather than as recorded audio, and why.
// START: before the recording began in the hour; RESTART: a restart continuing the file; OUTAGE:
// nothing was stored (no input device, failed writes); INPUT: recording ran, but the input gave
// nothing (a hang, an overrun, a device gone) and silence stands in its place.
enum : uint8_t { HOURFILE_GAP_START = 0, HOURFILE_GAP_RESTART = 1, HOURFILE_GAP_OUTAGE = 2, HOURFILE_GAP_INPUT = 3 };
enum { HOURFILE_GAPS_MAX = 16 };
struct HourFileGap {
  int64_t at;     // stored byte from the data origin where it begins
  int64_t bytes;  // stored bytes it takes
  uint8_t why;    // HOURFILE_GAP_*
};

// The descriptor of one hour file. The caller fills flags and path (and, for writing, the
// format, rate, channels and bits) before HourFileOpen.
struct HourFile {
  uint32_t flags;                           // HOURFILE_READ or HOURFILE_WRITE
  char formatName[HOURFILE_FORMAT_CHARS];   // the AudioFormat name
  uint32_t sampleRate;                      // per channel
  uint16_t channels;                        // 1 or 2
  uint16_t bitsPerSample;                   // device side
  uint32_t mp3BitRate;                      // bit/s, set when an MP3 file is created
  uint32_t bytesPerSecond;                  // stored bytes per second (MP3 and MPEG layer 3)
  FileHandle* file;                         // open file, or null
  char path[HOURFILE_PATH_CHARS];           // empty or blank (below "0", not / or .): no path
  uint8_t waveFormat[HOURFILE_WAVEFORMAT_BYTES];  // format record handed to the sound system
  int64_t dataOrigin;                       // first audio byte; time seeks count from here
  uint32_t writeErrors;                     // failed or short audio writes (the store reports)
  int64_t writeAt;  // recording: file position of the next stored byte (its moment's byte)
  bool losing;      // the writes fail: audio from lostFrom on is not stored
  int64_t lostFrom;       // file position of the first byte that did not reach the file
  int64_t resumedLost;    // stored bytes lost before the writes succeeded again (the store
                          // reports it, then sets it back to 0)
  bool appended;          // recording continues a file that was there (a restart in its hour)
  uint8_t gapCount;       // gaps[] in use, in the order they were stored
  uint16_t gapsMore;      // gaps beyond the table (not listed)
  HourFileGap gaps[HOURFILE_GAPS_MAX];
};

// The bytes at the start of an hour file: 44 (PCM family), 68 (MPEG layer 2) or 4 (raw MP3).
struct HourFileHeader {
  uint8_t bytes[HOURFILE_HEADER_MPEG2];
  uint32_t length;
};

// Kilobytes one hour of recording takes; set whenever an hour file is created.
extern int32_t KBytesPerHour;

// Bit rates in bit/s, [MPEG-1 | MPEG-2 and 2.5][layer I, II, III][index]; index 0 holds 1000.
extern const uint32_t MpegBitRateTable[2][3][16];
// Sample rates, [MPEG-1, MPEG-2, MPEG-2.5][index]; index 3 holds 0.
extern const uint32_t MpegSampleRateTable[3][4];

/*=== formats ===*/

// The row a format name selects (letter case ignored), or null for an unknown name.
const AudioFormat* AudioFormatFind(const char* name);
// The kbit/s that follow a prefix name's prefix (leading digits; none give 0). Cannot fail.
int AudioFormatBitRate(const char* name);

/*=== hour files ===*/

// Opens for reading, or for writing: appends to a non-empty file in its own format when it is
// HourFileAppendable, else creates; a recorded file that cannot be continued (unusable header,
// a format recording does not write) or a link at the path is renamed NAME.unreadable first,
// never truncated or followed; a file that may not be written is left as it is (2).
// 1 no descriptor; 2 a file there cannot be read, written or set aside; otherwise the result of
// HourFileReadHeader / HourFileCreate.
int HourFileOpen(HourFile* hf);
// Opens the file at path and reads its header into the descriptor. 1 no descriptor, 4 no path,
// 2 cannot open, 3 header unusable (nothing kept open), 0 done with file set.
int HourFileReadHeader(HourFile* hf);
// Creates the file and writes its header (nothing is written without a path). 1 no descriptor,
// 2 invalid format or cannot create (no file made), 0 done.
int HourFileCreate(HourFile* hf);
// Closes the open file; a file recorded into (HOURFILE_WRITE) is then told to the views
// (VIEW_HOUR_CLOSED; HourFileClosing gives its descriptor meanwhile). 1 no descriptor, 2 nothing
// open, 0 closed.
int HourFileClose(HourFile* hf);
// The descriptor of the recorded file whose VIEW_HOUR_CLOSED is being told, or null. Main thread.
const HourFile* HourFileClosing();
// Milliseconds of n stored bytes of the file's format. Cannot fail.
int64_t HourFileBytesMs(const HourFile* hf, int64_t n);
// Lists bytes stored bytes from `at` (from the data origin) as a gap of why; one that begins
// where the last listed one of the same why ends lengthens it. Cannot fail (beyond the table
// only counted).
void HourFileGapAdd(HourFile* hf, int64_t at, int64_t bytes, uint8_t why);
// Builds the header HourFileCreate writes for the descriptor's format. 0, or 2 for a format
// that cannot be created (out unchanged). Sets nothing in hf.
int HourFileBuildHeader(const HourFile* hf, HourFileHeader* out);
// Byte offset in the uncompressed stream of the moment ms after the start of the file.
uint32_t HourFileTimeToOffset(const HourFile* hf, uint32_t ms);
// Stored byte that holds uncompressed offset (offset / the format's ratio). Cannot fail.
uint32_t HourFileStoredOffset(uint32_t offset, const char* formatName);
// Positions the open file at the stored byte of uncompressed offset, counted from the data
// origin. Returns the new position from the start of the file, or -1 (position unchanged).
int64_t HourFileSeek(FileHandle* f, uint32_t offset, const char* formatName);

/*=== MP3 time ===*/

// Where audio stands in a raw MP3 hour file; recording, playback, exports and decoding all
// keep to it. The frame header at the head takes no time: time counts from the data origin
// (HOURFILE_HEADER_MP3), and stored byte b stands for sample frame (b - origin) x rate /
// bytes per second of the hour. Decoded audio trails the frame it came from by MP3_CODEC_DELAY
// sample frames (the encoder's look-ahead and the decoder's filter), which readers take off.
// Nothing stands at or past the hour's end: the frames an encoder's flush adds there hold the
// hour's last samples, and what decodes past the end is its padding.
enum : uint32_t {
  MP3_CODEC_DELAY = 1105,
  HOURFILE_HOUR_SECONDS = 3600,
};
// Sample frame of the hour that stored byte b (from the start of the file) stands for; 0 for
// the header and for a descriptor without a rate. Cannot fail.
uint64_t Mp3SampleOfByte(const HourFile* hf, int64_t b);
// Stored byte (from the start of the file) where sample frame `sample` of the hour stands.
// Cannot fail.
int64_t Mp3ByteOfSample(const HourFile* hf, uint64_t sample);
// Sample frames of a whole hour at the file's rate. Cannot fail.
uint64_t HourFileHourFrames(const HourFile* hf);

/*=== recording ===*/

// Whether an open file may be recorded into further: a format, rate, width and channel count
// that recording itself writes. Cannot fail.
bool HourFileAppendable(const HourFile* hf);
// Moves a file open for writing to its end and fills it with silence (silent frames for MP3,
// zero bytes otherwise; minutes of MP3 by the padding worker) up to the stored byte of
// uncompressed offset; a file that already runs
// past that byte is never overwritten: recording continues after its end (console line). A
// failed fill counts as a write error. Returns where the next audio goes, or -1 without a file.
int64_t HourFilePadTo(HourFile* hf, uint32_t offset);
// A long MP3 padding is written by a worker into a hole left for it (the file already has its
// length and the audio goes at its moment at once); this waits until that is done. Cannot fail.
void HourFilePadWait();
// Stores n encoded bytes at writeAt, the byte of their moment: a span lost to failed writes
// before is filled with silence first. Failed or short writes count as write errors; writeAt
// moves on by n all the same, so later audio keeps its place. Bytes written, -1 without a file.
int64_t HourFileStore(HourFile* hf, const uint8_t* bytes, int64_t n);

/*=== MPEG frame headers ===*/

// First frame sync in bytes[0..count) as a big-endian header, or 0.
uint32_t Mp3FindFrameHeader(const uint8_t* bytes, int count);
// Bit rate in bit/s of header h (128000 when h is no header or has no rate). Cannot fail.
int Mp3FrameBitRate(uint32_t h);
// Channel mode of h (3 = mono), 2 when h is no header. Cannot fail.
int Mp3FrameMode(uint32_t h);
// Sample rate of h, 44100 when h is no header or has no rate. Cannot fail.
int Mp3FrameSampleRate(uint32_t h);
// Layer III header for the channels, rate and bit rate (bit/s) into out[0..3], most significant
// byte first. 0 with out untouched for a rate outside MpegSampleRateTable.
uint32_t Mp3BuildFrameHeader(uint8_t out[4], int channels, uint32_t sampleRate, uint32_t bitRate);
// Whether kbps is a layer III bit rate of the MPEG version that has sampleRate. Cannot fail.
bool Mp3BitRateAllowed(uint32_t sampleRate, int kbps);
// Bytes of a layer III frame at that rate (one more when padded); 0 for a rate or bit rate
// MPEG does not have. Cannot fail.
int Mp3FrameBytes(uint32_t sampleRate, uint32_t bitRate, bool padded);
// One silent layer III frame of the kind the encoder writes (same version, rate, mode and bit
// rate; no CRC, original bit set) with all-zero side info and main data, into out[0..room).
// Returns its length, or 0 when the rate has no frame or it does not fit. Cannot fail.
int Mp3SilentFrameBuild(uint8_t* out, int room, int channels, uint32_t sampleRate,
                        uint32_t bitRate, bool padded);

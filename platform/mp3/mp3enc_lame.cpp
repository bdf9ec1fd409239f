// LAME behind the chunk-encoder calls. The library is opened with dlopen so that only its
// header is needed at build time; every entry point comes from one table.
#include "platform/mp3/mp3enc_lame.h"

#include <dlfcn.h>
#include <lame.h>

#include <cstdlib>

// The versioned soname is what a plain runtime install provides; the unversioned name usually
// comes only with development packages.
static const char* const MP3ENC_LAME_DEFAULT = "libmp3lame.so.0";

// The entry points, one row each: the pointer and the symbol it is looked up by.
static struct {
  // decltype takes each pointer's type from lame.h without evaluating the operand, so calls are
  // type-checked against the header yet leave no symbol for the linker.
  decltype(&lame_init) init;
  decltype(&lame_close) close;
  decltype(&lame_set_num_channels) setChannels;
  decltype(&lame_set_in_samplerate) setInRate;
  decltype(&lame_set_out_samplerate) setOutRate;
  decltype(&lame_set_brate) setBitRate;
  decltype(&lame_set_VBR) setVbr;
  decltype(&lame_set_mode) setMode;
  decltype(&lame_set_error_protection) setCrc;
  decltype(&lame_set_original) setOriginal;
  decltype(&lame_set_copyright) setCopyright;
  decltype(&lame_set_extension) setPrivate;
  decltype(&lame_set_bWriteVbrTag) setVbrTag;
  decltype(&lame_set_quality) setQuality;
  decltype(&lame_init_params) initParams;
  decltype(&lame_get_framesize) frameSize;
  decltype(&lame_encode_buffer) encode;
  decltype(&lame_encode_buffer_interleaved) encodeInterleaved;
  decltype(&lame_encode_flush) flush;
  decltype(&get_lame_version_numerical) version;
  decltype(&get_lame_url) url;
} lame;

// A new entry point needs both a field above and a row here: loading, its failure path and
// unloading all walk this table, so a field without a row would stay null after a successful load.
static const struct {
  void** slot;
  const char* symbol;
} LAME_SYMBOLS[] = {
    {(void**)&lame.init, "lame_init"},
    {(void**)&lame.close, "lame_close"},
    {(void**)&lame.setChannels, "lame_set_num_channels"},
    {(void**)&lame.setInRate, "lame_set_in_samplerate"},
    {(void**)&lame.setOutRate, "lame_set_out_samplerate"},
    {(void**)&lame.setBitRate, "lame_set_brate"},
    {(void**)&lame.setVbr, "lame_set_VBR"},
    {(void**)&lame.setMode, "lame_set_mode"},
    {(void**)&lame.setCrc, "lame_set_error_protection"},
    {(void**)&lame.setOriginal, "lame_set_original"},
    {(void**)&lame.setCopyright, "lame_set_copyright"},
    {(void**)&lame.setPrivate, "lame_set_extension"},
    {(void**)&lame.setVbrTag, "lame_set_bWriteVbrTag"},
    {(void**)&lame.setQuality, "lame_set_quality"},
    {(void**)&lame.initParams, "lame_init_params"},
    {(void**)&lame.frameSize, "lame_get_framesize"},
    {(void**)&lame.encode, "lame_encode_buffer"},
    {(void**)&lame.encodeInterleaved, "lame_encode_buffer_interleaved"},
    {(void**)&lame.flush, "lame_encode_flush"},
    {(void**)&lame.version, "get_lame_version_numerical"},
    {(void**)&lame.url, "get_lame_url"},
};

// Only the pointer is kept, so a name given to Mp3EncLameSetLibraryName must stay valid as long as
// it is in use.
static const char* lameName = MP3ENC_LAME_DEFAULT;
// Non-null only while every slot of the table is filled; the stream calls test it before they call
// through the table.
static void* lameLibrary;

struct Mp3EncLame {
  lame_global_flags* gf;
  int channels;
  // Handed to LAME as the size of out on each encode and flush, so the caller's buffer must hold
  // at least this many bytes.
  uint32_t outputSize;
};

const char* Mp3EncLameLibraryName() { return lameName; }

bool Mp3EncLameLoaded() { return lameLibrary != nullptr; }

// Streams must be closed before this runs, because their LAME state can only be freed through the
// table cleared here.
static void Mp3EncLameUnload() {
  if (lameLibrary) dlclose(lameLibrary);
  lameLibrary = nullptr;
  for (const auto& s : LAME_SYMBOLS) *s.slot = nullptr;
}

int Mp3EncLameLoad() {
  if (lameLibrary) return 0;
  // RTLD_NOW makes unresolved symbols of the library fail here, as result 1, instead of in the
  // middle of a recording; RTLD_LOCAL keeps its symbols from being used to resolve other
  // libraries.
  void* lib = dlopen(lameName, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 1;
  for (const auto& s : LAME_SYMBOLS) {
    *s.slot = dlsym(lib, s.symbol);
    if (!*s.slot) {
      dlclose(lib);
      // Rows before the missing one already point into the library just closed, so the whole table
      // is cleared.
      for (const auto& t : LAME_SYMBOLS) *t.slot = nullptr;
      return 2;
    }
  }
  lameLibrary = lib;
  return 0;
}

// Nothing is loaded here: the new name takes effect at the next Mp3EncLameLoad.
void Mp3EncLameSetLibraryName(const char* name) {
  Mp3EncLameUnload();
  lameName = name ? name : MP3ENC_LAME_DEFAULT;
}

void Mp3EncLameVersion(Mp3EncVersion* out) {
  *out = {0, 0, 0, 0, ""};
  if (!lameLibrary) return;
  lame_version_t v = {};
  lame.version(&v);
  *out = {unsigned(v.major), unsigned(v.minor), unsigned(v.psy_major), unsigned(v.psy_minor),
          lame.url()};
}

// Returns 1 without a library or settings, 2 when memory runs out, 3 when LAME refuses a setting.
// The outputs are written after the last point of failure, which keeps them unchanged on error.
int Mp3EncLameInitStream(const Mp3EncSettings* cfg, uint32_t* samplesPerChunk,
                         uint32_t* outputSize, Mp3EncLame** handle) {
  if (!lameLibrary || !cfg) return 1;
  // Any mode other than mono is encoded as two channels.
  int channels = cfg->mode == MP3ENC_MODE_MONO ? 1 : 2;
  lame_global_flags* gf = lame.init();
  if (!gf) return 2;
  int bad = 0;
  // The setters return 0 or a negative value, so OR-ing the results lets one test after the last
  // setter catch a refusal by any of them.
  bad |= lame.setChannels(gf, channels);
  bad |= lame.setInRate(gf, int(cfg->sampleRate));
  bad |= lame.setOutRate(gf, int(cfg->sampleRate));
  bad |= lame.setVbr(gf, vbr_off);
  bad |= lame.setBitRate(gf, cfg->kbps);
  bad |= lame.setMode(gf, channels == 1 ? MONO : DUAL_CHANNEL);
  bad |= lame.setCrc(gf, cfg->crc);
  bad |= lame.setOriginal(gf, cfg->original);
  bad |= lame.setCopyright(gf, cfg->copyright);
  bad |= lame.setPrivate(gf, cfg->privateBit);
  bad |= lame.setVbrTag(gf, 0);  // a raw stream: no info frame at its head
  bad |= lame.setQuality(gf, MP3ENC_QUALITY);
  // lame_init_params must come after all setters: it checks the settings together and derives the
  // encoder's state from them.
  if (bad || lame.initParams(gf) < 0) {
    lame.close(gf);
    return 3;
  }
  auto* h = static_cast<Mp3EncLame*>(calloc(1, sizeof(Mp3EncLame)));
  if (!h) {
    lame.close(gf);
    return 2;
  }
  // For example, 1152 with two channels gives chunks of 2304 samples and an output size of 1152 *
  // 5 / 4 + 7200 = 8640 bytes; 576 in mono gives 576 samples and 7920 bytes.
  uint32_t perChannel = uint32_t(lame.frameSize(gf));  // 1152 MPEG-1, 576 MPEG-2 and 2.5
  h->gf = gf;
  h->channels = channels;
  // LAME's own worst case for one call, and enough for the flush.
  h->outputSize = perChannel * 5 / 4 + 7200;
  *samplesPerChunk = perChannel * uint32_t(channels);
  *outputSize = h->outputSize;
  *handle = h;
  return 0;
}

int Mp3EncLameEncodeChunk(Mp3EncLame* h, uint32_t samples, const int16_t* pcm, uint8_t* out,
                          uint32_t* produced) {
  *produced = 0;
  if (!h || !lameLibrary) return 1;
  // LAME counts samples per channel: a full two-channel chunk of 2304 becomes 1152.
  int perChannel = int(samples) / h->channels;
  // The plain call wants separate left and right buffers, so mono passes the same one twice. The
  // interleaved call takes a non-const pointer, hence the cast.
  int n = h->channels == 1
              ? lame.encode(h->gf, pcm, pcm, perChannel, out, int(h->outputSize))
              : lame.encodeInterleaved(h->gf, const_cast<short*>(pcm), perChannel, out,
                                       int(h->outputSize));
  // Zero is a normal result: LAME holds input back until it can complete a frame, so a chunk may
  // produce no bytes.
  if (n < 0) return 2;
  *produced = uint32_t(n);
  return 0;
}

// Call it once after the last chunk; the stream still has to be freed with Mp3EncLameCloseStream.
int Mp3EncLameDeinitStream(Mp3EncLame* h, uint8_t* out, uint32_t* produced) {
  *produced = 0;
  if (!h || !lameLibrary) return 1;
  int n = lame.flush(h->gf, out, int(h->outputSize));
  if (n < 0) return 2;
  *produced = uint32_t(n);
  return 0;
}

void Mp3EncLameCloseStream(Mp3EncLame* h) {
  if (!h) return;
  if (lameLibrary) lame.close(h->gf);
  free(h);
}

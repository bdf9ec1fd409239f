// libmpg123's feed decoder behind the conversion calls. Output is pinned to one format so the
// sound device never sees anything but the 16-bit PCM it was opened with.
#include "platform/mp3/mp3dec_mpg123.h"

#include <mpg123.h>

#include <cstdlib>
#include <cstring>

struct Mp3DecMpg123 {
  mpg123_handle* mh;
  int channels;
  uint32_t sampleRate;
  // One decoded frame not yet handed out in full.
  const uint8_t* pending;
  size_t pendingBytes;
  // The stream's first frame: frames that disagree with it are junk that looked like a frame.
  bool haveRef;
  mpg123_frameinfo ref;
};

// (Re)starts the feed on the pinned format; 0 or 1.
static int Mp3DecMpg123Start(Mp3DecMpg123* d) {
  mpg123_handle* mh = d->mh;
  if (mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0) != MPG123_OK) return 1;
  if (mpg123_format_none(mh) != MPG123_OK) return 1;
  int enc = MPG123_ENC_SIGNED_16;
  if (mpg123_format(mh, long(d->sampleRate), d->channels == 1 ? MPG123_MONO : MPG123_STEREO,
                    enc) != MPG123_OK) {
    return 1;
  }
  return mpg123_open_feed(mh) == MPG123_OK ? 0 : 1;
}

Mp3DecMpg123* Mp3DecMpg123Open(int channels, uint32_t sampleRate) {
  if ((channels != 1 && channels != 2) || sampleRate == 0) return nullptr;
  int err = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (!mh) return nullptr;
  auto* d = static_cast<Mp3DecMpg123*>(calloc(1, sizeof(Mp3DecMpg123)));
  if (!d) {
    mpg123_delete(mh);
    return nullptr;
  }
  *d = {};
  d->mh = mh;
  d->channels = channels;
  d->sampleRate = sampleRate;
  if (Mp3DecMpg123Start(d) != 0) {
    Mp3DecMpg123Close(d);
    return nullptr;
  }
  return d;
}

int Mp3DecMpg123Feed(Mp3DecMpg123* d, const uint8_t* src, uint32_t n) {
  if (!d || (!src && n)) return 1;
  if (n == 0) return 0;
  return mpg123_feed(d->mh, src, n) == MPG123_OK ? 0 : 1;
}

// True when frame f belongs to the same stream as the reference frame.
static bool SameStream(const mpg123_frameinfo& a, const mpg123_frameinfo& f) {
  return a.version == f.version && a.layer == f.layer && a.rate == f.rate && a.mode == f.mode;
}

uint32_t Mp3DecMpg123Convert(Mp3DecMpg123* d, uint8_t* out, uint32_t room) {
  if (!d || !out) return 0;
  uint32_t frame = uint32_t(d->channels) * 2;
  room -= room % frame;
  uint32_t got = 0;
  // Errors are followed by a resync; the loop is bounded in case the decoder keeps reporting
  // without progress.
  for (int tries = 0; got < room && tries < 256;) {
    if (d->pendingBytes) {
      size_t n = d->pendingBytes < room - got ? d->pendingBytes : room - got;
      memcpy(out + got, d->pending, n);
      d->pending += n;
      d->pendingBytes -= n;
      got += uint32_t(n);
      continue;
    }
    off_t num = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    int rc = mpg123_decode_frame(d->mh, &num, &audio, &bytes);
    if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;
    if (rc != MPG123_OK || !audio || bytes == 0) {
      tries++;
      continue;
    }
    mpg123_frameinfo fi;
    if (mpg123_info(d->mh, &fi) != MPG123_OK) continue;
    if (!d->haveRef) {
      d->ref = fi;
      d->haveRef = true;
    } else if (!SameStream(d->ref, fi)) {
      continue;
    }
    d->pending = audio;
    d->pendingBytes = bytes - bytes % frame;
  }
  return got;
}

int Mp3DecMpg123Reset(Mp3DecMpg123* d) {
  if (!d) return 1;
  d->pending = nullptr;
  d->pendingBytes = 0;
  mpg123_close(d->mh);
  return Mp3DecMpg123Start(d);
}

void Mp3DecMpg123Close(Mp3DecMpg123* d) {
  if (!d) return;
  mpg123_close(d->mh);
  mpg123_delete(d->mh);
  free(d);
}

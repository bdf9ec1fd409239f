// libmpg123's feed decoder behind the conversion calls. Output is pinned to one format so the
// sound device never sees anything but the 16-bit PCM it was opened with.
#include "platform/mp3dec_mpg123.h"

#include <mpg123.h>

#include <cstdlib>

struct Mp3DecMpg123 {
  mpg123_handle* mh;
  int channels;
  uint32_t sampleRate;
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
  *d = {mh, channels, sampleRate};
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

uint32_t Mp3DecMpg123Convert(Mp3DecMpg123* d, uint8_t* out, uint32_t room) {
  if (!d || !out) return 0;
  uint32_t frame = uint32_t(d->channels) * 2;
  room -= room % frame;
  uint32_t got = 0;
  // Errors are followed by a resync on the next call; a bounded loop in case the decoder
  // keeps reporting without progress.
  for (int tries = 0; got < room && tries < 64; tries++) {
    size_t done = 0;
    int rc = mpg123_read(d->mh, out + got, room - got, &done);
    got += uint32_t(done);
    if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;
    if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT && done == 0 && rc != MPG123_ERR) break;
  }
  return got - got % frame;
}

int Mp3DecMpg123Reset(Mp3DecMpg123* d) {
  if (!d) return 1;
  mpg123_close(d->mh);
  return Mp3DecMpg123Start(d);
}

void Mp3DecMpg123Close(Mp3DecMpg123* d) {
  if (!d) return;
  mpg123_close(d->mh);
  mpg123_delete(d->mh);
  free(d);
}

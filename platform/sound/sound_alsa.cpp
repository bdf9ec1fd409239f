// The ALSA sound backend: the cards' PCM devices and the default PCM, each open device served
// by its own thread so the main thread never waits on ALSA. Overruns keep the recording in its
// place in time (the lost frames become silence); a device that fails is reopened.
#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/sound/sound_backend.h"

namespace {

enum {
  ALSA_DEVICES_MAX = 32,
  ALSA_PERIOD_BYTES = 4096,     // one stream buffer per period
  ALSA_CAPTURE_PERIODS = 16,    // about half a second of slack in the device
  ALSA_PLAYBACK_PERIODS = 4,
  ALSA_WAIT_MS = 50,            // longest the thread sleeps before looking at commands again
  ALSA_STOP_WAIT_MS = 200,      // longest an input's stop waits for what it captured
  ALSA_HANG_MS = 200,           // frames missing for longer than this: the card stopped delivering
};

std::atomic<int> alsaReopenMs{3000};  // retry interval for a failed device

struct AlsaEntry {
  std::string pcm;
  char name[32];
};
std::vector<AlsaEntry> alsaList[2];  // [input]
std::vector<AlsaEntry> alsaOffered[2];
bool alsaListed[2];
bool alsaHandlerSet;

int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A device that keeps failing the same way (a capture at the end of its file, say) must not
// flood the console and its log: a complaint repeated within this time is counted instead.
constexpr int64_t ALSA_REPEAT_NS = 10 * int64_t(1000000000);
std::mutex alsaComplaintLock;
char alsaLastComplaint[320];
int64_t alsaLastComplaintNs = 0;
uint64_t alsaRepeats = 0;

void AlsaComplain(const char* line) {
  std::lock_guard<std::mutex> g(alsaComplaintLock);
  int64_t now = NowNs();
  if (strcmp(line, alsaLastComplaint) == 0 && now - alsaLastComplaintNs < ALSA_REPEAT_NS) {
    alsaRepeats++;
    return;
  }
  if (alsaRepeats > 0)
    Printf("ALSA: the line before came %llu more times\n", static_cast<unsigned long long>(alsaRepeats));
  alsaRepeats = 0;
  snprintf(alsaLastComplaint, sizeof alsaLastComplaint, "%s", line);
  alsaLastComplaintNs = now;
  Printf("%s\n", line);
}

// ALSA's own complaints go to our console, not to the terminal. fmt is ALSA's constant text.
void AlsaErrorHandler(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  char out[320];
  if (err)
    snprintf(out, sizeof out, "ALSA %s: %s: %s", function ? function : "", text, snd_strerror(err));
  else
    snprintf(out, sizeof out, "ALSA %s: %s", function ? function : "", text);
  AlsaComplain(out);
}

void AlsaSetHandler() {
  if (alsaHandlerSet) return;
  snd_lib_error_set_handler(AlsaErrorHandler);
  alsaHandlerSet = true;
}

void AlsaEnumerate(bool input) {
  AlsaSetHandler();
  std::vector<AlsaEntry>& list = alsaList[input];
  list.clear();
  snd_pcm_stream_t dir = input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0 && list.size() < ALSA_DEVICES_MAX) {
    char hw[32];
    snprintf(hw, sizeof hw, "hw:%d", card);
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, hw, SND_CTL_NONBLOCK) < 0) continue;
    snd_ctl_card_info_t* info;
    snd_ctl_card_info_alloca(&info);
    if (snd_ctl_card_info(ctl, info) < 0) {
      snd_ctl_close(ctl);
      continue;
    }
    int dev = -1;
    while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0 && list.size() < ALSA_DEVICES_MAX) {
      snd_pcm_info_t* pi;
      snd_pcm_info_alloca(&pi);
      snd_pcm_info_set_device(pi, unsigned(dev));
      snd_pcm_info_set_subdevice(pi, 0);
      snd_pcm_info_set_stream(pi, dir);
      if (snd_ctl_pcm_info(ctl, pi) < 0) continue;
      // The card's stable id names the device to open; its description is what the operator
      // sees and what the configuration file matches, so it must not change between starts.
      AlsaEntry e;
      char text[128];
      snprintf(text, sizeof text, "%s: %s", snd_ctl_card_info_get_name(info), snd_pcm_info_get_name(pi));
      SoundCopyName(e.name, text);
      snprintf(text, sizeof text, "plughw:CARD=%s,DEV=%d", snd_ctl_card_info_get_id(info), dev);
      e.pcm = text;
      list.push_back(e);
    }
    snd_ctl_close(ctl);
  }
  for (const AlsaEntry& e : alsaOffered[input])
    if (list.size() < ALSA_DEVICES_MAX) list.push_back(e);
  alsaListed[input] = true;
}

const std::vector<AlsaEntry>& AlsaList(bool input) {
  if (!alsaListed[input]) AlsaEnumerate(input);
  return alsaList[input];
}

int AlsaCount(bool input) { return int(AlsaList(input).size()); }

int AlsaCaps(bool input, int id, SoundCaps* out) {
  const std::vector<AlsaEntry>& list = AlsaList(input);
  if (id < 0 || id >= int(list.size())) return SOUND_ERR_BADDEVICE;
  *out = SoundCaps{};
  SoundCopyName(out->name, list[size_t(id)].name);
  out->channels = 2;
  out->formats = 0xFFF;
  if (!input) out->support = SOUNDCAPS_VOLUME | SOUNDCAPS_LRVOLUME;
  return 0;
}

/*=== device record and PCM set-up ===*/

struct AlsaDev : SoundDevBase {
  std::string pcmName;
  snd_pcm_t* pcm = nullptr;  // owned by the thread once it runs
  std::thread thread;
  bool quit = false;
  bool canPause = false;
  snd_pcm_uframes_t period = 0;
  std::vector<uint8_t> tmp;  // one period in the device format
  uint32_t pendingFrames = 0, pendingAt = 0;
  bool stopped = true;  // input: the thread has handed over what it captured and dropped the rest
  // Input: since when the card has given nothing that is already owed (its last read, or the
  // moment it went); 0 while it does not capture.
  int64_t quietFromNs = 0;
  std::atomic<int> inject{0};  // tests: an error the next read or write reports
};

// The result of a read or write, or the error a test asked for instead.
snd_pcm_sframes_t AlsaResult(AlsaDev* d, snd_pcm_sframes_t n) {
  int e = d->inject.exchange(0);
  return e ? e : n;
}

// Opens and sets up a PCM in non-blocking mode. 0, or an ALSA error code (nothing kept).
int AlsaPcmOpen(AlsaDev* d, snd_pcm_t** out) {
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, d->pcmName.c_str(), d->input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                        SND_PCM_NONBLOCK);
  if (rc < 0) return rc;
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_uframes_t period = ALSA_PERIOD_BYTES / d->frameBytes;
  snd_pcm_uframes_t buffer = period * (d->input ? ALSA_CAPTURE_PERIODS : ALSA_PLAYBACK_PERIODS);
  if ((rc = snd_pcm_hw_params_any(pcm, hw)) < 0 ||
      (rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (rc = snd_pcm_hw_params_set_format(pcm, hw, d->fmt.bitsPerSample == 8 ? SND_PCM_FORMAT_U8
                                                                             : SND_PCM_FORMAT_S16_LE)) < 0 ||
      (rc = snd_pcm_hw_params_set_channels(pcm, hw, d->fmt.channels)) < 0 ||
      (rc = snd_pcm_hw_params_set_rate(pcm, hw, d->fmt.sampleRate, 0)) < 0 ||
      (rc = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr)) < 0 ||
      (rc = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0 ||
      (rc = snd_pcm_hw_params(pcm, hw)) < 0) {
    snd_pcm_close(pcm);
    return rc;
  }
  d->canPause = snd_pcm_hw_params_can_pause(hw) != 0;
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_sw_params_current(pcm, sw);
  snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  // Playback starts with the first period; capture is started explicitly.
  snd_pcm_sw_params_set_start_threshold(pcm, sw, d->input ? buffer * 2 : period);
  snd_pcm_sw_params(pcm, sw);
  d->period = period;
  d->tmp.assign(size_t(period) * d->frameBytes, 0);
  *out = pcm;
  return 0;
}

// Tries to open the device again every few seconds. With d->mu held in lk; returns with it
// held, the device open or quit set.
void AlsaReopen(AlsaDev* d, std::unique_lock<std::mutex>& lk, int why) {
  Printf("Sound <%s>: %s, reopening\n", d->name, snd_strerror(why));
  d->lostError = why < 0 ? why : -ENODEV;
  for (int attempt = 1; !d->quit; attempt++) {
    d->cv.wait_for(lk, std::chrono::milliseconds(alsaReopenMs.load()), [d] { return d->quit; });
    if (d->quit) return;
    lk.unlock();
    snd_pcm_t* pcm = nullptr;
    int rc = AlsaPcmOpen(d, &pcm);
    lk.lock();
    if (rc == 0) {
      d->pcm = pcm;
      d->lostError = 0;
      Printf("Sound <%s>: reopened after %d attempts\n", d->name, attempt);
      return;
    }
    Printf("Sound <%s>: reopen attempt %d failed: %s\n", d->name, attempt, snd_strerror(rc));
  }
}

/*=== capture thread ===*/

// A stop loses nothing captured up to it: the frames read and not yet handed over, then what the
// device still holds, go to the queued buffers before the drop. With d->mu held in lk.
void AlsaCaptureDrain(AlsaDev* d, std::unique_lock<std::mutex>& lk) {
  if (d->pendingFrames > 0) {
    SoundInputDeliverLocked(d, d->tmp.data() + size_t(d->pendingAt) * d->frameBytes, d->pendingFrames);
    d->pendingFrames = 0;
  }
  for (int i = 0; i < ALSA_CAPTURE_PERIODS && d->head; i++) {
    lk.unlock();
    snd_pcm_sframes_t n = snd_pcm_readi(d->pcm, d->tmp.data(), d->period);  // non-blocking: what is there
    lk.lock();
    if (n <= 0) break;
    SoundInputDeliverLocked(d, d->tmp.data(), uint32_t(n));
  }
}

void AlsaCaptureThread(AlsaDev* d) {
  SoundMarkDeviceThread();
  std::unique_lock<std::mutex> lk(d->mu);
  bool started = false;
  int64_t lastReadNs = 0;
  snd_pcm_sframes_t lastAvail = 0;
  const uint32_t rate = d->fmt.sampleRate;
  while (!d->quit) {
    if (!d->running) {
      if (started) {
        AlsaCaptureDrain(d, lk);
        snd_pcm_drop(d->pcm);
        started = false;
      }
      d->pendingFrames = 0;
      d->quietFromNs = 0;
      d->stopped = true;
      d->cv.notify_all();
      d->cv.wait(lk);
      continue;
    }
    if (d->pendingFrames > 0) {
      // Frames read before the queue ran dry go first when buffers come back.
      uint32_t taken = SoundInputDeliverLocked(d, d->tmp.data() + size_t(d->pendingAt) * d->frameBytes, d->pendingFrames);
      d->pendingAt += taken;
      d->pendingFrames -= taken;
      if (d->pendingFrames > 0) d->cv.wait_for(lk, std::chrono::milliseconds(ALSA_WAIT_MS));
      continue;
    }
    if (d->debtFrames > 0 && d->head) {
      SoundInputDeliverLocked(d, nullptr, 0);
      continue;
    }
    if (!d->head) {
      // No buffer to fill: leave the frames in the device, which holds about half a second.
      d->cv.wait_for(lk, std::chrono::milliseconds(ALSA_WAIT_MS));
      continue;
    }
    snd_pcm_t* pcm = d->pcm;
    if (!started) {
      snd_pcm_prepare(pcm);
      snd_pcm_start(pcm);
      started = true;
      lastReadNs = d->quietFromNs = NowNs();
      lastAvail = 0;
    }
    lk.unlock();
    snd_pcm_wait(pcm, ALSA_WAIT_MS);
    snd_pcm_sframes_t n = AlsaResult(d, snd_pcm_readi(pcm, d->tmp.data(), d->period));
    snd_pcm_sframes_t avail = n > 0 ? snd_pcm_avail_update(pcm) : 0;
    int64_t now = NowNs();
    int recover = 0;
    if (n == -EPIPE || n == -ESTRPIPE) {
      recover = n == -ESTRPIPE ? snd_pcm_resume(pcm) : 0;
      if (n == -EPIPE || recover < 0) snd_pcm_prepare(pcm);
      snd_pcm_start(pcm);
    }
    int64_t restartNs = NowNs();
    lk.lock();
    if (!d->running && n <= 0) continue;  // frames read as the stop came are handed over
    if (n > 0) {
      // A card that stops delivering (a stalled clock, a hung driver) gives no frames and no
      // overrun: when it delivers again, the time it gave nothing for is owed as silence, as an
      // overrun's is, so what follows sits at its moment.
      int64_t captured = int64_t(n) + (avail > 0 ? int64_t(avail) : 0) - int64_t(lastAvail);
      int64_t missing = (now - lastReadNs) * int64_t(rate) / 1000000000 - captured;
      if (missing > int64_t(rate) * ALSA_HANG_MS / 1000) {
        SoundInputLoseLocked(d, uint64_t(missing), false);
        Printf("Sound input <%s>: %lld ms it did not deliver recorded as silence\n", d->name,
               static_cast<long long>(missing * 1000 / rate));
      }
      d->pendingFrames = uint32_t(n);
      d->pendingAt = 0;
      lastReadNs = d->quietFromNs = now;
      lastAvail = avail > 0 ? avail : 0;
    } else if (n == -EAGAIN || n == 0) {
      continue;
    } else if (n == -EPIPE || n == -ESTRPIPE) {
      // Everything from the last frame read to the restart is gone: what was still in the
      // device then, and the time since.
      uint64_t lost = uint64_t(lastAvail) + uint64_t(restartNs - lastReadNs) * rate / 1000000000;
      SoundInputLoseLocked(d, lost, true);
      lastReadNs = d->quietFromNs = restartNs;
      lastAvail = 0;
    } else {
      int64_t goneNs = lastReadNs;
      snd_pcm_sframes_t goneAvail = lastAvail;
      d->quietFromNs = goneNs;
      snd_pcm_close(d->pcm);
      d->pcm = nullptr;
      started = false;
      AlsaReopen(d, lk, int(n));
      if (d->quit) break;
      // The recording keeps its place: the whole outage becomes silence.
      uint64_t lost = uint64_t(goneAvail) + uint64_t(NowNs() - goneNs) * rate / 1000000000;
      SoundInputLoseLocked(d, lost, false);
      d->quietFromNs = 0;  // owed now; the start counts from there
      Printf("Sound input <%s>: %llu ms while it was gone recorded as silence\n", d->name,
             static_cast<unsigned long long>(lost * 1000 / rate));
    }
  }
  if (d->pcm) {
    lk.unlock();
    snd_pcm_drop(d->pcm);
    lk.lock();
  }
}

/*=== playback thread ===*/

void AlsaPlaybackThread(AlsaDev* d) {
  SoundMarkDeviceThread();
  std::unique_lock<std::mutex> lk(d->mu);
  bool paused = false;
  bool starved = true;  // the queue ran dry, so an underrun is the end of the audio, not a fault
  uint32_t seenResets = d->resets;
  while (!d->quit) {
    snd_pcm_t* pcm = d->pcm;
    if (d->resets != seenResets) {
      seenResets = d->resets;
      d->pendingFrames = 0;
      lk.unlock();
      snd_pcm_drop(pcm);
      snd_pcm_prepare(pcm);
      lk.lock();
      paused = false;
      starved = true;
      continue;
    }
    if (!d->running) {
      if (!paused) {
        lk.unlock();
        if (!d->canPause || snd_pcm_pause(pcm, 1) < 0) {
          snd_pcm_drop(pcm);
          snd_pcm_prepare(pcm);
        }
        lk.lock();
        paused = true;
      }
      d->cv.wait(lk);
      continue;
    }
    if (paused) {
      lk.unlock();
      if (snd_pcm_state(pcm) == SND_PCM_STATE_PAUSED) snd_pcm_pause(pcm, 0);
      lk.lock();
      paused = false;
      continue;
    }
    if (d->pendingFrames == 0) {
      uint32_t got = SoundOutputTakeLocked(d, d->tmp.data(), uint32_t(d->tmp.size()));
      if (got == 0) {
        starved = true;
        d->cv.wait_for(lk, std::chrono::milliseconds(ALSA_WAIT_MS));
        continue;
      }
      d->pendingFrames = got / d->frameBytes;
      d->pendingAt = 0;
    }
    lk.unlock();
    snd_pcm_wait(pcm, ALSA_WAIT_MS);
    snd_pcm_sframes_t n =
        AlsaResult(d, snd_pcm_writei(pcm, d->tmp.data() + size_t(d->pendingAt) * d->frameBytes, d->pendingFrames));
    if (n == -EPIPE || n == -ESTRPIPE) {
      if (n == -EPIPE || snd_pcm_resume(pcm) < 0) snd_pcm_prepare(pcm);
    }
    lk.lock();
    if (n > 0) {
      d->pendingAt += uint32_t(n);
      d->pendingFrames -= uint32_t(n);
      starved = false;
    } else if (n == -EAGAIN || n == 0) {
      continue;
    } else if (n == -EPIPE || n == -ESTRPIPE) {
      if (!starved) {
        d->xruns++;
        Printf("Sound output <%s>: underrun %u\n", d->name, d->xruns);
      }
      starved = false;
    } else {
      snd_pcm_close(d->pcm);
      d->pcm = nullptr;
      AlsaReopen(d, lk, int(n));
    }
  }
  if (d->pcm) {
    lk.unlock();
    snd_pcm_drop(d->pcm);
    lk.lock();
  }
}

/*=== backend ===*/

int AlsaOpen(SoundDevBase** out, bool input, int id, const SoundFormat& fmt) {
  AlsaSetHandler();
  AlsaDev* d = new AlsaDev;
  d->input = input;
  d->fmt = fmt;
  d->frameBytes = fmt.channels * fmt.bitsPerSample / 8;
  if (id == SOUND_MAPPER) {
    d->pcmName = "default";
    SoundCopyName(d->name, input ? "WINDOWS_RECORD_WAVE_MAPPER" : "WINDOWS_PLAY_WAVE_MAPPER");
  } else {
    const AlsaEntry& e = AlsaList(input)[size_t(id)];
    d->pcmName = e.pcm;
    SoundCopyName(d->name, e.name);
  }
  int rc = AlsaPcmOpen(d, &d->pcm);
  if (rc < 0) {
    Printf("Sound <%s>: cannot open %s: %s\n", d->name, d->pcmName.c_str(), snd_strerror(rc));
    delete d;
    return rc == -EBUSY ? SOUND_ERR_ALLOCATED : rc == -EINVAL ? SOUND_ERR_BADFORMAT : SOUND_ERR_ERROR;
  }
  d->running = !input;  // an output plays what it is given; an input waits for its start
  d->thread = std::thread(input ? AlsaCaptureThread : AlsaPlaybackThread, d);
  *out = d;
  return 0;
}

void AlsaClose(SoundDevBase* base) {
  AlsaDev* d = static_cast<AlsaDev*>(base);
  {
    std::lock_guard<std::mutex> g(d->mu);
    d->quit = true;
  }
  d->cv.notify_all();
  d->thread.join();
  if (d->pcm) snd_pcm_close(d->pcm);
  delete d;
}

void AlsaKick(SoundDevBase* d) { d->cv.notify_all(); }

int AlsaStart(SoundDevBase* base) {
  AlsaDev* d = static_cast<AlsaDev*>(base);
  {
    std::lock_guard<std::mutex> g(d->mu);
    d->running = true;
    d->stopped = false;
  }
  d->cv.notify_all();
  return 0;
}

int AlsaStop(SoundDevBase* base) {
  AlsaDev* d = static_cast<AlsaDev*>(base);
  std::unique_lock<std::mutex> lk(d->mu);
  d->running = false;
  d->cv.notify_all();
  // An input hands over what it captured before the stop returns (the caller then takes its
  // partly filled buffer); a device that is gone has nothing to give.
  if (d->input && d->lostError == 0) {
    d->cv.wait_for(lk, std::chrono::milliseconds(ALSA_STOP_WAIT_MS), [d] { return d->stopped || d->quit; });
  }
  return 0;
}

}  // namespace

// A card quiet for longer than a hang takes (or gone) owes its time since: told when it delivers
// again, counted here meanwhile. One waiting for buffers is not quiet: it holds the frames.
uint64_t AlsaOwed(SoundDevBase* b) {
  AlsaDev* d = static_cast<AlsaDev*>(b);
  if (!d->input || d->quietFromNs == 0 || (d->lostError == 0 && (!d->head || d->pendingFrames > 0))) return 0;
  const int64_t quiet = NowNs() - d->quietFromNs;
  if (d->lostError == 0 && quiet <= int64_t(ALSA_HANG_MS) * 1000000) return 0;
  return uint64_t(quiet) * d->fmt.sampleRate / 1000000000;
}

const SoundBackend SoundAlsaBackend = {"alsa",   AlsaCount, AlsaCaps, AlsaOpen, AlsaClose, AlsaKick, AlsaStart,
                                       AlsaStop, nullptr,   nullptr,  nullptr,  nullptr,   AlsaOwed};

int SoundAlsaOffer(const char* pcmName, const char* displayName, bool input) {
  if (!pcmName || !displayName || alsaOffered[input].size() >= ALSA_DEVICES_MAX) return 1;
  AlsaEntry e;
  e.pcm = pcmName;
  SoundCopyName(e.name, displayName);
  alsaOffered[input].push_back(e);
  alsaListed[input] = false;
  return 0;
}

void SoundAlsaRouteErrors() { AlsaSetHandler(); }

int SoundAlsaInjectError(SoundDev* h, bool input, int alsaError) {
  SoundDevBase* d = SoundDevLookup(h, input);
  if (!d || d->backend != &SoundAlsaBackend) return 1;
  static_cast<AlsaDev*>(d)->inject = alsaError;
  return 0;
}

void SoundAlsaSetReopenMs(int ms) { alsaReopenMs = ms > 0 ? ms : 3000; }

void SoundAlsaRescan() {
  for (int i = 0; i < 2; i++) {
    alsaList[i].clear();
    alsaOffered[i].clear();
    alsaListed[i] = false;
  }
  snd_config_update_free_global();
}

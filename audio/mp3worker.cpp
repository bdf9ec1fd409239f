// The encoder thread of one recording: a ring of chunk slots between the main thread, which
// fills and takes them, and the thread, which encodes them one after the other.
#include "audio/mp3worker.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/file.h"
#include "platform/mp3/mp3enc_lame.h"

struct Mp3WorkerSlot {
  uint8_t* pcm;
  uint8_t* out;
  uint32_t samples;
  uint32_t produced;
};

struct Mp3Worker {
  Mp3EncLame* enc;
  uint32_t pcmBytes, outBytes;
  Mp3WorkerSlot slots[MP3WORKER_SLOTS];
  // Counts of chunks since the start; a slot is k % MP3WORKER_SLOTS.
  uint32_t queued = 0;   // main thread: filled and handed over
  uint32_t encoded = 0;  // the thread: encoded (under mu)
  uint32_t taken = 0;    // main thread: stored and freed
  bool hurry = false;    // a taker waits: encode what is queued now (under mu)
  bool stop = false;
  bool threaded = false;
  std::mutex mu;
  std::condition_variable work, done;
  std::thread thread;
};

static void Mp3WorkerEncode(Mp3Worker* w, Mp3WorkerSlot* slot) {
  uint32_t produced = 0;
  // A failing chunk is dropped; recording goes on.
  if (Mp3EncLameEncodeChunk(w->enc, slot->samples, reinterpret_cast<int16_t*>(slot->pcm), slot->out,
                            &produced) != 0)
    produced = 0;
  slot->produced = produced;
}

// The thread wakes for a batch of chunks, not for each: a wake-up per chunk (28 a second a
// logger at 32 kHz) cost more CPU in switches and cold caches than the encoding it did.
static bool Mp3WorkerHasWork(const Mp3Worker* w) {
  uint32_t waiting = w->queued - w->encoded;
  return waiting >= MP3WORKER_BATCH || (waiting > 0 && (w->hurry || w->stop));
}

static void Mp3WorkerRun(Mp3Worker* w) {
  std::unique_lock<std::mutex> lock(w->mu);
  for (;;) {
    w->work.wait(lock, [w] { return w->stop || Mp3WorkerHasWork(w); });
    if (w->encoded == w->queued) return;  // stopped with nothing left
    // The whole batch in one go, while the encoder's tables are warm.
    while (w->encoded != w->queued) {
      Mp3WorkerSlot* slot = &w->slots[w->encoded % MP3WORKER_SLOTS];
      lock.unlock();
      Mp3WorkerEncode(w, slot);
      lock.lock();
      w->encoded++;
      w->done.notify_one();
    }
    w->hurry = false;
  }
}

static void Mp3WorkerFree(Mp3Worker* w) {
  for (Mp3WorkerSlot& slot : w->slots) {
    MemFree(slot.pcm);
    MemFree(slot.out);
  }
  delete w;
}

Mp3Worker* Mp3WorkerStart(Mp3EncLame* enc, uint32_t pcmBytes, uint32_t outBytes, bool threaded) {
  auto* w = new (std::nothrow) Mp3Worker();
  if (!w) return nullptr;
  w->enc = enc;
  w->pcmBytes = pcmBytes;
  w->outBytes = outBytes;
  for (Mp3WorkerSlot& slot : w->slots) {
    slot = Mp3WorkerSlot{};
    slot.pcm = static_cast<uint8_t*>(MemAlloc(pcmBytes));
    slot.out = static_cast<uint8_t*>(MemAlloc(outBytes));
    if (!slot.pcm || !slot.out) {
      Mp3WorkerFree(w);
      return nullptr;
    }
  }
  if (threaded) {
    try {
      w->thread = std::thread(Mp3WorkerRun, w);
      w->threaded = true;
    } catch (const std::system_error&) {
      // No thread to be had: the chunks are encoded as they come, nothing is lost.
    }
  }
  return w;
}

bool Mp3WorkerFull(const Mp3Worker* w) { return w->queued - w->taken >= MP3WORKER_SLOTS; }

uint8_t* Mp3WorkerInput(Mp3Worker* w) { return w->slots[w->queued % MP3WORKER_SLOTS].pcm; }

void Mp3WorkerQueue(Mp3Worker* w, uint32_t samples) {
  Mp3WorkerSlot* slot = &w->slots[w->queued % MP3WORKER_SLOTS];
  slot->samples = samples;
  if (!w->threaded) {
    Mp3WorkerEncode(w, slot);
    w->queued++;
    w->encoded++;
    return;
  }
  std::lock_guard<std::mutex> lock(w->mu);
  w->queued++;
  if (w->queued - w->encoded == MP3WORKER_BATCH) w->work.notify_one();
}

const uint8_t* Mp3WorkerTake(Mp3Worker* w, bool wait, uint32_t* produced) {
  if (w->taken == w->queued) return nullptr;
  if (w->threaded) {
    std::unique_lock<std::mutex> lock(w->mu);
    if (wait && w->encoded == w->taken) {
      // Short of a batch the thread sleeps on: it is told to encode what there is.
      w->hurry = true;
      w->work.notify_one();
      w->done.wait(lock, [w] { return w->encoded != w->taken; });
    }
    if (w->encoded == w->taken) return nullptr;
  }
  const Mp3WorkerSlot* slot = &w->slots[w->taken % MP3WORKER_SLOTS];
  *produced = slot->produced;
  return slot->out;
}

void Mp3WorkerRelease(Mp3Worker* w) {
  if (w->taken != w->queued) w->taken++;
}

uint32_t Mp3WorkerPending(const Mp3Worker* w) { return w->queued - w->taken; }

void Mp3WorkerStop(Mp3Worker* w) {
  if (!w) return;
  if (w->threaded) {
    {
      std::lock_guard<std::mutex> lock(w->mu);
      w->stop = true;
      w->work.notify_one();
    }
    w->thread.join();
  }
  Mp3WorkerFree(w);
}

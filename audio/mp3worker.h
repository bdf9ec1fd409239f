// The MP3 encoder of one recording, run on a thread of its own so the main thread only copies
// PCM in and stores frames out. Chunks leave in the order they came; one caller thread only.
#pragma once
#include <cstdint>

struct Mp3EncLame;
struct Mp3Worker;

enum : int {
  MP3WORKER_SLOTS = 64,  // chunks in hand, about 1.5 s at 44.1 kHz: more than the ring's slack
  MP3WORKER_BATCH = 8,   // chunks the thread wakes for (about 0.2 s at 48 kHz), unless one waits
};

// Starts a worker for enc (chunks of pcmBytes, outputs of at most outBytes). threaded false
// encodes each chunk as it is queued, on the caller's thread (a virtual clock, or no thread).
// Null when memory ran out; enc stays the caller's.
Mp3Worker* Mp3WorkerStart(Mp3EncLame* enc, uint32_t pcmBytes, uint32_t outBytes, bool threaded);
// True when every slot holds a chunk not yet taken back: Mp3WorkerTake(w, true) first.
bool Mp3WorkerFull(const Mp3Worker* w);
// The PCM area of the next slot (pcmBytes long); only while not full.
uint8_t* Mp3WorkerInput(Mp3Worker* w);
// Hands the next slot's samples (all channels) to the encoder, which starts on them once a batch
// is queued (or a taker waits). Only while not full.
void Mp3WorkerQueue(Mp3Worker* w, uint32_t samples);
// The oldest encoded chunk not yet taken: its frames and *produced, null when none is ready
// (wait: has it encoded and waits for it when one is queued, null only when none is). The frames stay valid until
// Mp3WorkerRelease; a chunk the encoder refused comes back with *produced 0.
const uint8_t* Mp3WorkerTake(Mp3Worker* w, bool wait, uint32_t* produced);
// Frees the slot Mp3WorkerTake last returned. Cannot fail.
void Mp3WorkerRelease(Mp3Worker* w);
// Chunks queued and not yet taken. Cannot fail.
uint32_t Mp3WorkerPending(const Mp3Worker* w);
// Stops the thread (after it has encoded what was queued) and frees w; the chunks not taken are
// dropped. Null: no effect.
void Mp3WorkerStop(Mp3Worker* w);

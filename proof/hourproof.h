// The proof of each recorded hour, made as it closes: its SHA-256 into the day's manifest and,
// once the day is over, the manifest's signature (with a key beside the configuration). All of
// it on a worker: an hour file takes a second or more to read, the tick has no such time.
#pragma once
#include <functional>

// Starts the worker and listens for closed hour files. keyPath: the secret key file, signed
// with when it can be read (none: manifests without signatures). 0 on success; 1 already
// started or no thread (nothing proved, a console line says so).
int HourProofStart(const char* keyPath);
// Finishes what is queued (the hours closed at the stop included) and ends the worker.
// Cannot fail.
void HourProofStop();
// Queues the hour file at path (the notice does this). Any thread. Cannot fail.
void HourProofQueue(const char* path);
// Runs job on the worker after what is queued (at once here when no worker runs). Any thread.
// Cannot fail.
void HourProofJob(std::function<void()> job);
// Waits until everything queued so far is done (tests). Cannot fail.
void HourProofDrain();

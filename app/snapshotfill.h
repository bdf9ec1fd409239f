// Takes the snapshot for the views outside the main thread from the live model at each tick.
#pragma once
#include "model/timestamp.h"

// Fills and publishes the snapshot of every logger as of now. Main thread; bounded work: the
// newest events only, and each storage folder's free space at most every ten seconds.
void SnapshotTake(TimeStamp now);

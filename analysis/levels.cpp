// Meter levels and level history: integer arithmetic only, a fixed amount of work per tick.
#include "analysis/levels.h"

#include "analysis/deadair.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "model/notify.h"

static LevelAccumulators Acc;  // all 0 at program start, deliberately out of the reset state
static int DisplayL = LEVEL_SILENCE, DisplayR = LEVEL_SILENCE;

int LevelFromPeak(int32_t peak) {
  int32_t v = peak / 512;
  if (v < 1) return LEVEL_SILENCE;
  int level = LEVEL_TOP;
  int32_t reference = 120;
  while (v < reference) {
    reference = reference * 231 / 256;
    level -= 1;
  }
  return level;
}

LevelAccumulators* LevelAccumulatorsGet() { return &Acc; }

void LevelHistoryReset() { Acc = LevelAccumulators{}; }

static void Widen(int8_t* max, int8_t* min, int level) {
  if (level < -128) level = -128;
  if (level > 127) level = 127;
  if (*max < *min) *max = *min = (int8_t)level;
  if (level > *max) *max = (int8_t)level;
  if (level < *min) *min = (int8_t)level;
}

void LevelHistoryAccumulate(int levelL, int levelR) {
  Widen(&Acc.leftMax, &Acc.leftMin, levelL);
  Widen(&Acc.rightMax, &Acc.rightMin, levelR);
}

static void ResetChannel(int8_t* max, int8_t* min) {
  if (*max > LEVEL_TOP) *max = LEVEL_TOP;
  *min = (int8_t)(*max + 1);
}

int LevelHistoryStoreSlot(TimeStamp hourStart) {
  EventRecord* marker = CurrentHourMarker;
  if (marker == nullptr) return 0;
  TimeStamp elapsed = TimeDiff(TimeNow(), hourStart);
  if (TimeLess(elapsed, TimeMake(0, 0))) return 0;  // a clock that went back writes nothing
  int32_t k = TimeToMs(elapsed) / LEVEL_SLOT_MS;
  if (k <= Acc.lastSlot) return 0;
  Acc.lastSlot = k;
  if (k > LEVEL_SLOTS - 1) k = LEVEL_SLOTS - 1;
  LevelHistory* h = EventLevels(marker);
  if (h != nullptr) {
    h->leftMax[k] = Acc.leftMax;
    h->leftMin[k] = Acc.leftMin;
    h->rightMax[k] = Acc.rightMax;
    h->rightMin[k] = Acc.rightMin;
  }
  ResetChannel(&Acc.leftMax, &Acc.leftMin);
  ResetChannel(&Acc.rightMax, &Acc.rightMin);
  ViewNotify(VIEW_HISTORY_SLOT, 0);  // the hour graph shows the new slot
  return 1;
}

void LevelHistoryNewHour() { Acc.lastSlot = 0; }

// The views (the needle meters and level strips) show these levels.
static void LevelShow(StreamPeak shown) {
  DisplayL = LevelFromPeak(shown.left);
  DisplayR = LevelFromPeak(shown.right);
  ViewNotify(VIEW_LEVELS_MEASURED, CurrentLogger.load());
}

void LevelTick(StreamPeak record, StreamPeak shown) {
  DeadAirTick(LevelFromPeak(record.left), LevelFromPeak(record.right));
  LevelShow(shown);
}

void LevelRefresh(StreamPeak shown) {
  ViewNotify(VIEW_LEVELS_REFRESH, CurrentLogger.load());
  LevelShow(shown);
}

void LevelDisplayGet(int* levelL, int* levelR) {
  *levelL = DisplayL;
  *levelR = DisplayR;
}

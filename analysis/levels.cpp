// Meter levels and level history: integer arithmetic only, a fixed amount of work per tick.
#include "analysis/levels.h"

#include "analysis/deadair.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "model/notify.h"

// One set a logger, all 0 at program start, deliberately out of the reset state.
static LevelAccumulators AccOf[LOGGER_COUNT];
// One pair for all loggers: the levels last shown, whichever logger they came from.
static int DisplayL = LEVEL_SILENCE, DisplayR = LEVEL_SILENCE;

int LevelFromPeak(int32_t peak) {
  int32_t v = peak / 512;
  if (v < 1) return LEVEL_SILENCE;
  int level = LEVEL_TOP;
  int32_t reference = 120;
  // A full-scale peak gives v = 64: the reference passes 108, 97, 87, 78 and 70 and stops at 63,
  // six steps below 12, so the level is 6.
  while (v < reference) {
    reference = reference * 231 / 256;
    level -= 1;
  }
  return level;
}

LevelAccumulators* LevelAccumulatorsGet() { return &AccOf[0]; }

void LevelHistoryReset() {
  for (LevelAccumulators& a : AccOf) a = LevelAccumulators{};
}

static void Widen(int8_t* max, int8_t* min, int level) {
  if (level < -128) level = -128;
  if (level > 127) level = 127;
  // A maximum below the minimum marks an empty channel, as ResetChannel leaves it: with max -3 and
  // min -2, a first level of -10 sets both to -10.
  if (*max < *min) *max = *min = (int8_t)level;
  if (level > *max) *max = (int8_t)level;
  if (level < *min) *min = (int8_t)level;
}

void LevelHistoryAccumulateFor(int logger, int levelL, int levelR) {
  if (logger < 0 || logger >= LOGGER_COUNT) return;
  LevelAccumulators& acc = AccOf[logger];
  Widen(&acc.leftMax, &acc.leftMin, levelL);
  Widen(&acc.rightMax, &acc.rightMin, levelR);
}

void LevelHistoryAccumulate(int levelL, int levelR) { LevelHistoryAccumulateFor(0, levelL, levelR); }

static void ResetChannel(int8_t* max, int8_t* min) {
  // Held to LEVEL_TOP so that the maximum plus 1 still fits in 8 bits.
  if (*max > LEVEL_TOP) *max = LEVEL_TOP;
  *min = (int8_t)(*max + 1);
}

int LevelHistoryStoreSlotFor(int logger, TimeStamp hourStart) {
  EventRecord* marker = LoggerHourMarker(logger);
  if (marker == nullptr) return 0;
  LevelAccumulators& acc = AccOf[logger];
  TimeStamp elapsed = TimeDiff(TimeNow(), hourStart);
  if (TimeLess(elapsed, TimeMake(0, 0))) return 0;  // a clock that went back writes nothing
  // 47000 ms is slot 3, which gets the extremes gathered since the last store. Slot 0 is not
  // stored, because lastSlot begins the hour at 0.
  int32_t k = TimeToMs(elapsed) / LEVEL_SLOT_MS;
  if (k <= acc.lastSlot) return 0;
  // Kept before the limit below: in an hour that runs over, each further 15 seconds is stored
  // once, into the last slot again.
  acc.lastSlot = k;
  if (k > LEVEL_SLOTS - 1) k = LEVEL_SLOTS - 1;
  LevelHistory* h = EventLevels(marker);
  if (h != nullptr) {
    h->leftMax[k] = acc.leftMax;
    h->leftMin[k] = acc.leftMin;
    h->rightMax[k] = acc.rightMax;
    h->rightMin[k] = acc.rightMin;
  }
  ResetChannel(&acc.leftMax, &acc.leftMin);
  ResetChannel(&acc.rightMax, &acc.rightMin);
  ViewNotify(VIEW_HISTORY_SLOT, logger);  // the hour graph shows the new slot
  return 1;
}

int LevelHistoryStoreSlot(TimeStamp hourStart) { return LevelHistoryStoreSlotFor(0, hourStart); }

void LevelHistoryNewHourFor(int logger) {
  // Left at the old hour's value, lastSlot would hold back the new hour's slots. The extremes are
  // kept and go into its first store.
  if (logger >= 0 && logger < LOGGER_COUNT) AccOf[logger].lastSlot = 0;
}

void LevelHistoryNewHour() { LevelHistoryNewHourFor(0); }

// The views (the needle meters and level strips) show these levels.
void LevelShowTick(StreamPeak shown) {
  DisplayL = LevelFromPeak(shown.left);
  DisplayR = LevelFromPeak(shown.right);
  ViewNotify(VIEW_LEVELS_MEASURED, CurrentLogger.load());
}

void LevelDetectTick(int logger, StreamPeak record) {
  DeadAirTickFor(logger, LevelFromPeak(record.left), LevelFromPeak(record.right));
}

void LevelTick(StreamPeak record, StreamPeak shown) {
  LevelDetectTick(0, record);
  LevelShowTick(shown);
}

void LevelRefresh(StreamPeak shown) {
  ViewNotify(VIEW_LEVELS_REFRESH, CurrentLogger.load());
  LevelShowTick(shown);
}

void LevelDisplayGet(int* levelL, int* levelR) {
  *levelL = DisplayL;
  *levelR = DisplayR;
}

// Dead-air state machines and the voice/music classifier: integer arithmetic, fixed work per
// tick, every transition logged as an event.
#include "analysis/deadair.h"

#include "analysis/levels.h"
#include "model/eventlist.h"
#include "model/logger.h"

// One detector set per logger; Active is the logger whose tick runs (its events, its list).
static DeadAirState DeadAirOf[LOGGER_COUNT];
static VoiceMusicState VoiceMusicOf[LOGGER_COUNT];
static int Active = 0;
static std::atomic<std::atomic<uint32_t>*> AlarmWord{nullptr};

DeadAirState* DeadAirStateGet() { return &DeadAirOf[0]; }
VoiceMusicState* VoiceMusicStateGet() { return &VoiceMusicOf[0]; }
DeadAirState* DeadAirStateOf(int logger) {
  return logger >= 0 && logger < LOGGER_COUNT ? &DeadAirOf[logger] : nullptr;
}

void DeadAirReset() {
  for (int i = 0; i < LOGGER_COUNT; i++) {
    DeadAirOf[i] = DeadAirState{};
    VoiceMusicOf[i] = VoiceMusicState{};
  }
}

/*=== dead air ===*/

struct DeadAirChannel {
  uint32_t bit;
  // Numbered differently from bit: stereo is bit 4 but mask 1, left is bit 1 but mask 2.
  uint8_t mask;
  const char* deadText;
  uint8_t deadType;
  const char* restoredText;
  uint8_t restoredType;
};

static const DeadAirChannel DEADAIR_CHANNELS[] = {
    {DEADAIR_LEFT, 2, "L: Dead-Air Detected Left Channel", 1,
     "L: Program Restored Left Channel", 5},
    {DEADAIR_RIGHT, 4, "R: Dead-Air Detected Right Channel", 2,
     "R: Program Restored Right Channel", 5},
    {DEADAIR_STEREO, 1, "S: Dead-Air Detected Stereo", 3, "S: Program Restored Stereo", 6},
};

static void DeadAirSet(const DeadAirChannel& c, bool present) {
  DeadAirState& da = DeadAirOf[Active];
  if (present) {
    da.programPresent |= c.bit;
    EventLogFor(Active, c.mask, c.restoredText, c.restoredType);
  } else {
    da.programPresent &= ~c.bit;
    EventLogFor(Active, c.mask, c.deadText, c.deadType);
  }
  // One serial port: its DTR line is logger 0's alarm.
  if (Active == 0) DeadAirAlarm(c.mask, present ? 0 : 1);
}

// The held level falls by at most 2 a tick; quiet ticks count up to DeadAirTime, louder ones
// count down by 2, so short bursts during silence do not restore the programme.
static void DeadAirStep(const DeadAirChannel& c, int32_t* hold, int32_t* quiet, int level) {
  *hold -= 2;
  // A rise is taken over at once, a fall takes time: with DeadAirLevel at -10, a drop from 3 to
  // silence passes 1, -1 and so on, and only the seventh tick, at -11, counts as quiet.
  if (*hold < level) *hold = level;
  if (*hold > 3) *hold = 3;
  bool present = (DeadAirOf[Active].programPresent & c.bit) != 0;
  if (*hold < DeadAirLevel) {
    // The count stops at DeadAirTime and the next quiet tick declares the channel dead: with 100,
    // the 101st from a count of 0. After that, 50 louder ticks bring the count back to 0 and the
    // 51st restores the programme.
    if (*quiet < DeadAirTime) {
      *quiet += 1;
    } else if (present) {
      DeadAirSet(c, false);
    }
  } else if (*quiet <= 0) {
    if (!present) DeadAirSet(c, true);
    *quiet = 0;
  } else {
    *quiet -= 2;
  }
}

// Stereo has no held level or count of its own: it is present while either channel is and dead
// once both are, so it must run after their steps.
static void DeadAirStereoStep() {
  const DeadAirChannel& c = DEADAIR_CHANNELS[2];
  const DeadAirState& da = DeadAirOf[Active];
  bool present = (da.programPresent & DEADAIR_STEREO) != 0;
  if (da.programPresent & (DEADAIR_LEFT | DEADAIR_RIGHT)) {
    if (!present) DeadAirSet(c, true);
  } else if (present) {
    DeadAirSet(c, false);
  }
}

void DeadAirTickFor(int logger, int levelL, int levelR) {
  if (logger < 0 || logger >= LOGGER_COUNT) return;
  // The helpers find their logger through this one static, so two ticks must not overlap,
  // whichever loggers they serve.
  Active = logger;
  DeadAirState& da = DeadAirOf[logger];
  LevelHistoryAccumulateFor(logger, levelL, levelR);
  DeadAirStep(DEADAIR_CHANNELS[0], &da.holdL, &da.quietL, levelL);
  DeadAirStep(DEADAIR_CHANNELS[1], &da.holdR, &da.quietR, levelR);
  DeadAirStereoStep();
  VoiceMusicTick(levelL, levelR);
  // Back to logger 0, which a VoiceMusicTick called on its own relies on.
  Active = 0;
}

void DeadAirTick(int levelL, int levelR) { DeadAirTickFor(0, levelL, levelR); }

int DeadAirAlarm(uint32_t mask, int dead) {
  std::atomic<uint32_t>* word = AlarmWord.load();
  if (word == nullptr) return -1;
  if (mask & 1) {
    // OR/AND on the shared word so that the monitor's own clearing never loses a request.
    if (dead) {
      word->fetch_or(DTR_REQUEST_CHANGE | DTR_REQUEST_ON);
    } else {
      // ON is cleared before CHANGE is raised: the other way round, the monitor could take up the
      // request with the old ON still set.
      word->fetch_and(~DTR_REQUEST_ON);
      word->fetch_or(DTR_REQUEST_CHANGE);
    }
  }
  return 0;
}

void DeadAirAlarmBind(std::atomic<uint32_t>* dtrRequest) { AlarmWord.store(dtrRequest); }

/*=== voice and music ===*/

struct VoiceMusicClass {
  uint32_t presentBit;
  uint32_t voiceBit;
  uint8_t mask;
  const char* voiceText;
  const char* musicText;
};

static const VoiceMusicClass VOICE_CLASSES[] = {
    {DEADAIR_LEFT, VOICE_LEFT, 2, "L: Voice", "L: Music"},
    {DEADAIR_RIGHT, VOICE_RIGHT, 4, "R: Voice", "R: Music"},
    {DEADAIR_STEREO, VOICE_STEREO, 1, "S: Voice", "S: Music"},
};

// Between the two thresholds nothing changes: that gap is the hysteresis.
static void VoiceMusicClassify(const VoiceMusicClass& c, int32_t avg) {
  VoiceMusicState& vm = VoiceMusicOf[Active];
  // A dead channel keeps its last class, so programme that returns in the same class logs nothing
  // here.
  if (!(DeadAirOf[Active].programPresent & c.presentBit)) return;
  bool voice = (vm.voiceFlags & c.voiceBit) != 0;
  if (avg > 100 && !voice) {
    vm.voiceFlags |= c.voiceBit;
    EventLogFor(Active, c.mask, c.voiceText, 9);
  } else if (avg < 40 && voice) {
    vm.voiceFlags &= ~c.voiceBit;
    EventLogFor(Active, c.mask, c.musicText, 9);
  }
}

static int32_t SpreadSquared(int32_t max, int32_t min) {
  // A negative minimum widens the spread by an eighth of itself: 0 and -16 give 0 + 16 + 2 = 18,
  // squared 324, held to 300.
  int32_t spread = max - min - min / 8;
  int32_t sq = spread * spread;
  return sq > 300 ? 300 : sq;
}

void VoiceMusicTick(int levelL, int levelR) {
  VoiceMusicState& v = VoiceMusicOf[Active];
  if (levelL < v.minL) v.minL = levelL;
  if (levelL > v.maxL) v.maxL = levelL;
  if (levelR < v.minR) v.minR = levelR;
  if (levelR > v.maxR) v.maxR = levelR;
  int32_t t = v.windowTicks;
  v.windowTicks += 1;
  // t is the count before this tick, so 0 to 10 return and the twelfth tick closes the window.
  if (t <= 10) return;
  v.windowTicks = 0;

  if (v.ringIndex > 15) v.ringIndex = 0;
  v.spreadL[v.ringIndex] = SpreadSquared(v.maxL, v.minL);
  v.spreadR[v.ringIndex] = SpreadSquared(v.maxR, v.minR);
  v.ringIndex += 1;

  int32_t sumL = 0, sumR = 0;
  for (int i = 0; i < 16; i++) {
    sumL += v.spreadL[i];
    sumR += v.spreadR[i];
  }
  // Entries still 0 after a reset count too: five windows at the 300 cap give 1500 / 16 = 93, a
  // sixth gives 112, enough for voice.
  int32_t avgL = sumL / 16, avgR = sumR / 16;
  VoiceMusicClassify(VOICE_CLASSES[0], avgL);
  VoiceMusicClassify(VOICE_CLASSES[1], avgR);

  int32_t hl = avgL / 2, hr = avgR / 2, s;
  // Halves within 30 of each other are added; otherwise the larger counts as the smaller plus 30.
  // Averages 200 and 20 give halves 100 and 10, so s is 50 and not 110, and the left channel alone
  // does not make the pair voice.
  if (hl + 30 < hr) {
    s = 2 * hl + 30;
  } else if (hr + 30 < hl) {
    s = 2 * hr + 30;
  } else {
    s = hl + hr;
  }
  VoiceMusicClassify(VOICE_CLASSES[2], s);

  // The new window starts from this tick's level; extremes carried over would keep the old spread.
  v.minL = v.maxL = levelL;
  v.minR = v.maxR = levelR;
}

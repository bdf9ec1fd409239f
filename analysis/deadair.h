// Dead-air detection on left, right and the stereo pair, and the voice/music classifier.
// One detector set per recording logger, fed once per tick with that logger's levels.
#pragma once
#include <atomic>
#include <cstdint>

// ProgramPresent bits (set = programme present) and VoiceFlags bits (set = voice).
enum : uint32_t {
  DEADAIR_LEFT = 1,
  DEADAIR_RIGHT = 2,
  DEADAIR_STEREO = 4,
  VOICE_LEFT = 0x10,
  VOICE_RIGHT = 0x20,
  VOICE_STEREO = 0x40,
};

// Bits of the serial monitor's DTR request word.
enum : uint32_t {
  DTR_REQUEST_ON = 4,
  DTR_REQUEST_CHANGE = 8,
};

struct DeadAirState {
  int32_t holdL, holdR;
  int32_t quietL, quietR;
  int32_t programPresent;
};

struct VoiceMusicState {
  int32_t minL, maxL, minR, maxR;
  int32_t windowTicks;
  int32_t spreadL[16], spreadR[16];
  int32_t ringIndex;
  int32_t voiceFlags;
};

// Logger 0's detector state (tests read it; the tick is the only writer).
DeadAirState* DeadAirStateGet();
VoiceMusicState* VoiceMusicStateGet();
// Logger's detector state; null for an index outside 0-7.
DeadAirState* DeadAirStateOf(int logger);
// Every logger back to the program-start state: every channel dead, every class music.
void DeadAirReset();

// One tick of logger (0-7; others ignored): history accumulation, dead-air steps left, right,
// stereo, then voice/music, the transitions logged into that logger's list. Only logger 0's
// stereo transitions reach the serial port's DTR line.
void DeadAirTickFor(int logger, int levelL, int levelR);
// DeadAirTickFor logger 0.
void DeadAirTick(int levelL, int levelR);

// Logger 0's classifier step alone.
void VoiceMusicTick(int levelL, int levelR);

// Forwards a stereo transition (mask bit 1) to the serial monitor's DTR request word.
// -1 when no monitor port is bound, 0 otherwise (masks without the stereo bit change nothing).
int DeadAirAlarm(uint32_t mask, int dead);

// The serial monitor binds its request word while its port is open and unbinds it (null)
// when the port closes. Cannot fail.
void DeadAirAlarmBind(std::atomic<uint32_t>* dtrRequest);

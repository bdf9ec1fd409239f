// The alarms view: the event notice copied and handed on, the health gathered on the tick.
#include "alarms/alarms.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "alarms/alarm.h"
#include "alarms/hooks.h"
#include "alarms/notify_systemd.h"
#include "alarms/watchdog.h"
#include "alarms/webhook.h"
#include "audio/hourfile.h"
#include "audio/record.h"
#include "audio/stall.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "model/notify.h"
#include "platform/console.h"
#include "store/config.h"
#include "store/hourstore.h"
#include "store/journal.h"

namespace {

// Joins the event list to the hook and webhook queues, and the recorder's state to the service
// manager. A logged event is copied once on arrival and handed to both queues, which decide for
// themselves whether to take it. Separately, each tick turns logger 0's state into a status line
// and lets the watchdog step decide what to send. The variables below carry state between ticks
// and have no lock, so start, tick, notices and stop belong on one thread.
enum : int64_t { ALARMS_SPACE_EVERY_MS = 60000 };  // how often the free space is asked for STATUS

int AlarmsView = -1;
bool Notifying = false;
WatchdogState Watchdog;
// One full interval in the past, so a first call at time 0 already counts as due.
int64_t SpaceAtMs = -ALARMS_SPACE_EVERY_MS;
int32_t HoursLeft = -1;
char SpaceFolder[LOGGER_PATH_SIZE] = "";

// One change on several channels at one moment (a dead air on L, R and S in one tick) is one
// alarm: its events wait here until the tick, or until an event that is not part of it.
AlarmEvent Pending;
bool PendingHeld = false;

void AlarmsHandOn(const AlarmEvent& e) {
  HooksQueue(e);
  WebhookQueue(e);
}

void AlarmsFlush() {
  if (!PendingHeld) return;
  PendingHeld = false;
  AlarmsHandOn(Pending);
}

void AlarmsOnNotice(const ViewNotice& n, void*) {
  // Only once the event is on disk: an alarm never tells of an event the log could lose.
  if (n.kind != VIEW_EVENT_KEPT || !n.event) return;
  AlarmEvent e;
  AlarmEventFrom(n.event, n.logger < 0 ? 0 : n.logger, &e);
  if (PendingHeld && AlarmJoin(&Pending, e)) return;
  AlarmsFlush();  // what came before goes first: the alarms keep the events' order
  bool change = strcmp(e.kind, "dead-air") == 0 || strcmp(e.kind, "restored") == 0;
  if (!change) {
    AlarmsHandOn(e);
    return;
  }
  Pending = e;
  PendingHeld = true;
}

// The kinds a HOOK or HURL word names; a word that is no kind gives a console line.
uint32_t AlarmsKinds(const char* key, const char* words) {
  char bad[CONFIG_KINDS_SIZE];
  uint32_t kinds = AlarmKindsParse(words, bad, sizeof bad);
  if (bad[0])
    Printf("%s: <%s> is no kind of event (hour, restart, dead-air, restored, external, error, voice, "
           "music, all): left out\n", key, bad);
  return kinds;
}

// Hours of recording left in the hour file's folder, asked for once a minute (or when the
// folder changes); -1 unknown.
int32_t AlarmsHoursLeft(const char* hourPath, int64_t nowMs) {
  char folder[LOGGER_PATH_SIZE];
  const char* slash = strrchr(hourPath, '/');
  snprintf(folder, sizeof folder, "%.*s", slash ? (int)(slash - hourPath + 1) : 0, hourPath);
  if (folder[0] == '\0') snprintf(folder, sizeof folder, ".");
  if (nowMs - SpaceAtMs < ALARMS_SPACE_EVERY_MS && strcmp(folder, SpaceFolder) == 0) return HoursLeft;
  SpaceAtMs = nowMs;
  snprintf(SpaceFolder, sizeof SpaceFolder, "%s", folder);
  uint32_t kib = 0;
  HoursLeft = HourStoreFreeKBytes(folder, &kib, nullptr) == 0 ? HourStoreHoursLeft(folder, kib) : -1;
  return HoursLeft;
}

void AlarmsStatus(const AudioStream& s, const HourFile& hf, bool stalled, int64_t nowMs, char* out,
                  size_t size) {
  if (!s.device) {
    snprintf(out, size, "REC0: no input device");
  } else if (stalled) {
    snprintf(out, size, "REC0: no audio for %d s", (int)(RECORD_STALL_MS / 1000));
  } else if (!hf.file) {
    snprintf(out, size, "recording, no hour file stored");
  } else {
    const char* slash = strrchr(hf.path, '/');
    const char* name = slash ? slash + 1 : hf.path;
    int32_t hours = AlarmsHoursLeft(hf.path, nowMs);
    if (hours >= 0)
      snprintf(out, size, "recording %s, %d h left", name, hours);
    else
      snprintf(out, size, "recording %s", name);
  }
}

}  // namespace

void AlarmsStart() {
  HooksStart(HookCommand, AlarmsKinds("HOOK", HookKinds));
  WebhookStart(WebhookUrl, AlarmsKinds("HURL", WebhookKinds));
  PendingHeld = false;
  Notifying = SdNotifyOpen() == 0;
  Watchdog = WatchdogState{};
  if (AlarmsView < 0) AlarmsView = ViewRegister(AlarmsOnNotice, nullptr);
}

void AlarmsTick(int64_t nowMs) {
  // The rest of a change (the stereo event after left and right) may still be on its way to the
  // journal, which tells of events in batches: the alarm waits for it.
  if (!PendingHeld || !JournalAnyWaiting(Pending.logger)) AlarmsFlush();
  char problem[EVENT_TEXT_SIZE];
  // Logged here, not on the hook's thread: an event is the main thread's to log.
  if (HooksProblemTake(problem, sizeof problem)) EventLog(CHANNEL_ALL, problem, EVENT_HOURFILE_ERROR);
  if (!Notifying) return;
  const AudioStream& s = *RecordStream(0);
  bool stalled = RecordStalled(0);
  char status[WATCHDOG_STATUS_CHARS];
  AlarmsStatus(s, *RecordFile(0), stalled, nowMs, status, sizeof status);
  WatchdogInput in{s.bufferMs != 0, s.device != nullptr && !stalled, status};
  WatchdogStep(&Watchdog, nowMs, in, SdNotifySend);
}

void AlarmsStop() {
  AlarmsFlush();
  if (AlarmsView >= 0) ViewUnregister(AlarmsView);
  AlarmsView = -1;
  if (Notifying) SdNotifySend("STOPPING=1");
  // Both at once, so a hanging hook does not eat the webhook's time.
  std::thread hooks([] { HooksStop(ALARMS_SHUTDOWN_GRACE_MS); });
  WebhookStop(ALARMS_SHUTDOWN_GRACE_MS);
  hooks.join();
  SdNotifyClose();
  Notifying = false;
}

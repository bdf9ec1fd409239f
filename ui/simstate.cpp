// The operator-visible state file (see simstate.h).
#include "ui/simstate.h"

#include <cstdio>
#include <string>

#include "audio/hourfile.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "model/timestamp.h"
#include "platform/toolkit/gadget.h"
#include "store/playback.h"
#include "store/textfile.h"
#include "ui/mainwindow.h"
#include "ui/meters.h"

namespace {

// "YYYY-MM-DD HH:MM:SS.mmm" as the views show the stamp.
void SimStateStamp(char* out, size_t size, TimeStamp t) {
  CalendarTime c = TimeToCalendarShown(t);
  // A four-digit year gives 23 characters, which fits the callers' 32-byte buffers with the
  // terminator.
  snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month, c.monthDay, c.hour,
           c.minute, c.second, c.millisecond);
}

// A mark: the zero stamp is no mark.
void SimStateMark(std::string* out, const char* name, TimeStamp t) {
  char s[32];
  SimStateStamp(s, sizeof s, t);
  // Both fields must be zero to count as no mark; a stamp at midnight of a later day is still
  // printed.
  TextAppendF(out, "%s %s\n", name, t.day == 0 && t.ms == 0 ? "none" : s);
}

void SimStateEvent(std::string* out, const char* name, const EventRecord* r) {
  if (!r) {
    TextAppendF(out, "%s none\n", name);
    return;
  }
  char s[32];
  SimStateStamp(s, sizeof s, r->time);
  // The free text comes last, so spaces in it cannot shift the fields before it.
  TextAppendF(out, "%s %s %d %d %s\n", name, s, r->type, r->channels, r->text);
}

void SimStateScroller(std::string* out, const char* top, const char* total, MainGadget which) {
  Gadget* g = MainGadgetGet(which);
  // Without the gadget both lines are still written, with zeros, so the set of lines stays the
  // same.
  TextAppendF(out, "%s %d\n%s %d\n", top, g ? g->scrollTop : 0, total, g ? g->scrollTotal : 0);
}

}  // namespace

int SimStateWrite(const char* path) {
  std::string text;
  std::string* out = &text;
  TextAppendF(out, "logger %d\n", CurrentLogger.load());
  static const struct {
    uint8_t bit;
    char letter;
  } FILTER_LETTERS[] = {{CHANNEL_STEREO, 'S'}, {CHANNEL_LEFT, 'L'}, {CHANNEL_RIGHT, 'R'},
                        {CHANNEL_EXTERNAL, 'E'}, {CHANNEL_TITLE, 'T'}};
  char filter[6] = "-----";
  for (int i = 0; i < 5; i++)
    if (EventFilter & FILTER_LETTERS[i].bit) filter[i] = FILTER_LETTERS[i].letter;
  TextAppendF(out, "filter %s\n", filter);
  Window* main = MainWindowGet();
  TextAppendF(out, "title %s\n", main ? main->title : "");
  SimStateEvent(out, "highlight", HighlightedEvent);
  SimStateEvent(out, "selectedday", SelectedDayEvent);
  SimStateMark(out, "blockstart", BlockStart);
  SimStateMark(out, "blockend", BlockEnd);
  TextAppendF(out, "playing %d\npaused %d\n", Playing ? 1 : 0, Paused ? 1 : 0);
  TimeStamp pos;
  int pass = 1;
  char s[32] = "none";
  if (PlayPosition(&pos, &pass)) SimStateStamp(s, sizeof s, pos);
  TextAppendF(out, "position %s\npositionpass %d\n", s, pass);
  // What the hour display says of where the audio heard came from.
  const char* source = PlayFromArchive() ? "archive" : Playing && PlayFileGet()->file ? "disk" : "none";
  TextAppendF(out, "playsource %s\n", source);
  TextAppendF(out, "deadairtime %d\ndeadairlevel %d\n", DeadAirTime, DeadAirLevel);
  TextAppendF(out, "storagetime %d %d\n", StorageTime.day, StorageTime.ms / TIME_MS_PER_HOUR);
  Gadget* form = MainGadgetGet(MAIN_FORM);
  TextAppendF(out, "format %s\n", form && form->text ? form->text : "");
  Gadget* drive = MainGadgetGet(MAIN_D32K);
  TextAppendF(out, "drive %s\n", drive && drive->text ? drive->text : "");
  SimStateScroller(out, "eventtop", "eventtotal", MAIN_GSW3);
  SimStateScroller(out, "daytop", "daytotal", MAIN_GSW1);
  Gadget* ppos = MainGadgetGet(MAIN_PPOS);
  TextAppendF(out, "hourdisplay %d\n", ppos ? ppos->value : 0);
  char cursor[32];
  HourDisplayPositionText(cursor, sizeof cursor, ppos ? ppos->value : 0);
  TextAppendF(out, "hourtext %s\n", cursor);
  TextAppendF(out, "loggerbuttons");
  int shown = 0;
  for (int i = 0; i < LOGGER_COUNT; i++) {
    Gadget* b = MainLoggerButton(i);
    if (b && (b->flags & GADGET_SELECTED)) TextAppendF(out, " %d", b->value), shown++;
  }
  TextAppendF(out, "%s\n", shown ? "" : " none");
  return TextFileReplace(path, text.data(), text.size()) == 0 ? 0 : 1;
}

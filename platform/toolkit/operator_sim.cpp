// The simulated operator (see operator_sim.h).
#include "platform/toolkit/operator_sim.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/msgqueue.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/window.h"

namespace {

enum OperatorVerb { OP_KEY, OP_CLICK, OP_WHEEL, OP_TYPE, OP_ANSWER, OP_CHOOSE, OP_SNAPSHOT, OP_STATE };

enum { OPERATOR_WHEEL_MAX = 100 };

struct OperatorStep {
  int64_t atMs = 0;
  OperatorVerb verb = OP_KEY;
  uint16_t vk = 0;       // key
  uint8_t ch = 0;        // key: the character it types, 0 for none
  uint16_t qual = 0;     // key, click
  int x = 0, y = 0;      // click, wheel: picture pixels, y down
  int button = 1;        // click: 1 left, 3 right
  bool dbl = false;      // click
  int notches = 0;       // wheel
  bool none = false;     // answer cancel, choose none
  bool front = false;    // snapshot, click: of the newest shown top-level window's picture
  std::string text;      // type, answer, choose, snapshot, state
};

// A canned reply for a requester: none = cancel or dismiss.
struct OperatorReply {
  bool none;
  std::string text;
};

std::vector<OperatorStep> opSteps;
size_t opNext = 0;
int64_t opStartMs = 0;
uint64_t opEvent = 0;      // the scheduled next step, 0 when none
uint64_t opHelpEvent = 0;  // the scheduled help-bubble check, 0 when none
Window* opTop = nullptr;
OperatorSimStateFn opStateFn = nullptr;
std::deque<OperatorReply> opAnswers, opChoices;

/*=== names ===*/

const struct {
  const char* name;
  uint16_t vk;
  uint8_t ch;
} OPERATOR_KEYS[] = {
    {"space", VK_SPACE, ' '},   {"up", VK_UP, 0},         {"down", VK_DOWN, 0},
    {"left", VK_LEFT, 0},       {"right", VK_RIGHT, 0},   {"return", VK_RETURN, 0},
    {"escape", VK_ESCAPE, 0},   {"tab", VK_TAB, 0},       {"backspace", VK_BACK, 0},
    {"plus", VK_OEM_PLUS, '+'}, {"minus", VK_OEM_MINUS, '-'},
};

const struct {
  const char* name;
  uint16_t qual;
} OPERATOR_MODS[] = {
    {"shift", QUAL_LSHIFT}, {"ctrl", QUAL_LCTRL}, {"alt", QUAL_LALT},
    {"rshift", QUAL_RSHIFT}, {"rctrl", QUAL_RCTRL}, {"altgr", QUAL_RALT},
};

// The key of a US keyboard that types c unshifted (letters and digits: their own key), or 0.
uint16_t OperatorCharKey(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return c;
  static const char PUNCT[] = ";=,-./`";
  static const uint16_t PUNCT_VK[] = {186, 187, 188, 189, 190, 191, 192};
  static const char BRACKETS[] = "[\\]'";
  if (const char* p = c ? strchr(PUNCT, c) : nullptr) return PUNCT_VK[p - PUNCT];
  if (const char* p = c ? strchr(BRACKETS, c) : nullptr) return static_cast<uint16_t>(219 + (p - BRACKETS));
  return 0;
}

bool OperatorModifier(const char* t, uint16_t* qual) {
  for (const auto& m : OPERATOR_MODS)
    if (strcasecmp(t, m.name) == 0) {
      *qual |= m.qual;
      return true;
    }
  return false;
}

bool OperatorInt(const char* t, int lo, int hi, int* out) {
  if (!t || !*t) return false;
  char* end = nullptr;
  long v = strtol(t, &end, 10);
  if (*end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

/*=== parsing ===*/

struct OperatorLine {
  std::vector<char*> tok;  // the words after the verb
  const char* rest;        // the text after the verb and one separator ("" when none)
};

// Fills step from the verb and its words; false with the reason in why.
bool OperatorParseKey(OperatorLine& l, OperatorStep* s, std::string* why) {
  if (l.tok.empty()) return *why = "key needs a key name, as in \"key f5\" or \"key up shift\"", false;
  const char* name = l.tok[0];
  bool found = false;
  for (const auto& k : OPERATOR_KEYS)
    if (strcasecmp(name, k.name) == 0) s->vk = k.vk, s->ch = k.ch, found = true;
  int f = 0;
  if (!found && (name[0] == 'f' || name[0] == 'F') && OperatorInt(name + 1, 1, 12, &f) &&
      name[1] != '0' && name[1] != '+') {
    s->vk = static_cast<uint16_t>(VK_F1 + f - 1);
    found = true;
  }
  if (!found && name[1] == 0 && static_cast<uint8_t>(name[0]) > 0x20 &&
      static_cast<uint8_t>(name[0]) < 0x7F) {
    s->ch = static_cast<uint8_t>(name[0]);
    s->vk = OperatorCharKey(s->ch);
    found = true;
  }
  if (!found) return *why = std::string("unknown key \"") + name + "\"", false;
  for (size_t i = 1; i < l.tok.size(); i++)
    if (!OperatorModifier(l.tok[i], &s->qual))
      return *why = std::string("unknown modifier \"") + l.tok[i] +
                    "\" (shift, ctrl, alt, rshift, rctrl, altgr)", false;
  if (s->qual & (QUAL_CTRL | QUAL_LALT)) s->ch = 0;  // no character comes with Ctrl or Alt
  if (s->ch >= 'a' && s->ch <= 'z' && (s->qual & QUAL_SHIFT)) s->ch = static_cast<uint8_t>(s->ch - 32);
  return true;
}

bool OperatorParsePoint(OperatorLine& l, int width, int height, OperatorStep* s,
                        std::string* why) {
  if (l.tok.size() < 2 || !OperatorInt(l.tok[0], INT32_MIN, INT32_MAX, &s->x) ||
      !OperatorInt(l.tok[1], INT32_MIN, INT32_MAX, &s->y))
    return *why = "expected the pixel X Y after the verb", false;
  if (s->x < 0 || s->x >= width || s->y < 0 || s->y >= height) {
    char b[96];
    snprintf(b, sizeof b, "point %d %d outside the window (%d x %d)", s->x, s->y, width, height);
    return *why = b, false;
  }
  return true;
}

bool OperatorParseClick(OperatorLine& l, int width, int height, OperatorStep* s,
                        std::string* why) {
  if (!OperatorParsePoint(l, width, height, s, why)) return false;
  for (size_t i = 2; i < l.tok.size(); i++) {
    const char* t = l.tok[i];
    if (strcasecmp(t, "left") == 0) s->button = 1;
    else if (strcasecmp(t, "right") == 0) s->button = 3;
    else if (strcasecmp(t, "double") == 0) s->dbl = true;
    else if (strcasecmp(t, "front") == 0) s->front = true;
    else if (!OperatorModifier(t, &s->qual))
      return *why = std::string("unknown click word \"") + t +
                    "\" (left, right, double, front or a modifier)", false;
  }
  return true;
}

bool OperatorParseWheel(OperatorLine& l, int width, int height, OperatorStep* s,
                        std::string* why) {
  if (!OperatorParsePoint(l, width, height, s, why)) return false;
  if (l.tok.size() != 3 || !OperatorInt(l.tok[2], -OPERATOR_WHEEL_MAX, OPERATOR_WHEEL_MAX, &s->notches) ||
      s->notches == 0)
    return *why = "expected \"wheel X Y NOTCHES\" with NOTCHES a whole number, not 0", false;
  return true;
}

// Verbs that take the rest of the line as one text.
bool OperatorParseText(OperatorLine& l, OperatorStep* s, std::string* why, const char* noneWord) {
  s->text = l.rest;
  if (s->text.empty()) return *why = "nothing after the verb", false;
  if (noneWord && strcasecmp(l.rest, noneWord) == 0) s->none = true;
  if (s->verb == OP_SNAPSHOT) {
    static const char FRONT[] = " front";
    size_t n = s->text.size();
    if (n > sizeof FRONT && strcasecmp(s->text.c_str() + n - (sizeof FRONT - 1), FRONT) == 0) {
      s->front = true;
      s->text.resize(n -= sizeof FRONT - 1);
    }
    if (n < 5 || strcasecmp(s->text.c_str() + n - 4, ".png") != 0)
      return *why = "a snapshot is a .png file", false;
  }
  return true;
}

const struct {
  const char* name;
  OperatorVerb verb;
} OPERATOR_VERBS[] = {
    {"key", OP_KEY},       {"click", OP_CLICK},   {"wheel", OP_WHEEL},
    {"type", OP_TYPE},     {"answer", OP_ANSWER}, {"choose", OP_CHOOSE},
    {"snapshot", OP_SNAPSHOT}, {"state", OP_STATE},
};

// One script line: 0 = a step, 1 = nothing on it, 2 = error with the reason in why.
int OperatorParseLine(char* line, int width, int height, OperatorStep* s, std::string* why) {
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
  char* p = line;
  while (*p == ' ' || *p == '\t') p++;
  if (*p == 0 || *p == '#') return 1;
  char* timeTok = p;
  while (*p && *p != ' ' && *p != '\t') p++;
  if (*p) *p++ = 0;
  while (*p == ' ' || *p == '\t') p++;
  char* verbTok = p;
  while (*p && *p != ' ' && *p != '\t') p++;
  OperatorLine l;
  l.rest = "";
  if (*p) {
    *p++ = 0;
    l.rest = p;
  }
  if (ClockParseSeconds(timeTok, &s->atMs) != 0) {
    *why = std::string("bad time \"") + timeTok + "\" (seconds, up to three decimals)";
    return 2;
  }
  if (*verbTok == 0) {
    *why = "expected SECONDS VERB ARGS, as in \"2.5 key down\"";
    return 2;
  }
  bool known = false;
  for (const auto& v : OPERATOR_VERBS)
    if (strcmp(verbTok, v.name) == 0) s->verb = v.verb, known = true;
  if (!known) {
    *why = std::string("unknown verb \"") + verbTok +
           "\" (key, click, wheel, type, answer, choose, snapshot, state)";
    return 2;
  }
  std::string words = l.rest;  // the words, split on a copy so that rest stays whole
  std::vector<char> buf(words.begin(), words.end());
  buf.push_back(0);
  for (char *save = nullptr, *t = strtok_r(buf.data(), " \t", &save); t;
       t = strtok_r(nullptr, " \t", &save))
    l.tok.push_back(t);
  bool ok = true;
  switch (s->verb) {
    case OP_KEY: ok = OperatorParseKey(l, s, why); break;
    case OP_CLICK: ok = OperatorParseClick(l, width, height, s, why); break;
    case OP_WHEEL: ok = OperatorParseWheel(l, width, height, s, why); break;
    case OP_TYPE: ok = OperatorParseText(l, s, why, nullptr); break;
    case OP_ANSWER: ok = OperatorParseText(l, s, why, "cancel"); break;
    case OP_CHOOSE: ok = OperatorParseText(l, s, why, "none"); break;
    case OP_SNAPSHOT:
    case OP_STATE: ok = OperatorParseText(l, s, why, nullptr); break;
  }
  return ok ? 0 : 2;
}

/*=== replay ===*/

void OperatorHelpCheck(void*, int64_t) {
  opHelpEvent = 0;
  int wait = InputIdle(ClockMonoMs());
  if (wait >= 0) opHelpEvent = MsgEventSchedule(ClockMonoMs() + wait, OperatorHelpCheck, nullptr);
}

// The pointer rests where it was put: its help bubble falls due as for a real pointer.
void OperatorPointerAt(int x, int y) {
  InputMove(opTop, x, y, 0, ClockMonoMs());
  if (!opHelpEvent)
    opHelpEvent = MsgEventSchedule(ClockMonoMs() + INPUT_HELP_DELAY_MS, OperatorHelpCheck, nullptr);
}

// A requester open now sees a reply only when its loop gets a message: post the null system
// message (number 0), which nobody acts on, so it looks at once.
void OperatorWakeModal() {
  Msg m{};
  m.type = MSG_SYSTEM;
  MsgPost(m);
}

// A key down, its character, the key up: the order the presenter reports them in.
void OperatorKey(uint16_t vk, uint8_t ch, uint16_t qual) {
  // Keys go where the presenter's focused window would send them; the replayed window when
  // nothing has the keyboard yet.
  Window* to = WindowKeyTarget() ? nullptr : opTop;
  if (vk) InputKey(to, vk, true, qual);
  if (ch) InputChar(nullptr, ch, qual);
  if (vk) InputKey(to, vk, false, qual);
}

// The window a click at (x, y) of the replayed window lands on: the topmost shown top-level
// window over that point (the options window covers the main window), with the point in its
// own frame. The replayed window itself when nothing else is there. Bubbles and requesters are
// left out: requesters take their replies from answer and choose.
Window* OperatorTopAt(int x, int y, int* wx, int* wy) {
  int sx, sy;
  WindowScreenPos(opTop, &sx, &sy);
  sx += x, sy += y;
  Window* hit = opTop;
  *wx = x, *wy = y;
  for (Window* w = WindowFirstTopLevel(); w; w = WindowNextTopLevel(w)) {
    if (!w->shown || w->minimised || (w->flags & (WINDOW_INVISIBLE | WINDOW_POPUP))) continue;
    int px, py;
    WindowScreenPos(w, &px, &py);
    if (sx < px || sy < py || sx >= px + w->w || sy >= py + w->h) continue;
    hit = w, *wx = sx - px, *wy = sy - py;
  }
  return hit;
}

// The newest shown top-level window that is not a bubble or requester (the options window when
// it is open); the replayed window when there is no other.
Window* OperatorFront() {
  Window* front = opTop;
  for (Window* w = WindowFirstTopLevel(); w; w = WindowNextTopLevel(w))
    if (w->shown && !w->minimised && !(w->flags & (WINDOW_INVISIBLE | WINDOW_POPUP))) front = w;
  return front;
}

// A point of the front window's picture (y down) into the replayed window's frame (y up),
// where it may lie outside the replayed window.
void OperatorFrontPoint(int* x, int* y) {
  Window* f = OperatorFront();
  int fx, fy, tx, ty;
  WindowScreenPos(f, &fx, &fy);
  WindowScreenPos(opTop, &tx, &ty);
  *x += fx - tx;
  *y = f->h - 1 - *y + fy - ty;
}

void OperatorRun(const OperatorStep& s) {
  bool live = opTop && WindowIsLive(opTop);
  int fy = live ? opTop->h - 1 - s.y : 0;  // the toolkit's frame is y up
  switch (s.verb) {
    case OP_KEY: OperatorKey(s.vk, s.ch, s.qual); break;
    case OP_CLICK:
      if (!live) break;
      {
        int x = s.x, y = fy;
        if (s.front) y = s.y, OperatorFrontPoint(&x, &y);
        OperatorPointerAt(x, y);
        int wx, wy;
        Window* at = OperatorTopAt(x, y, &wx, &wy);
        for (int i = 0; i < (s.dbl ? 2 : 1); i++) {
          InputButton(at, wx, wy, s.button, true, i ? s.qual | QUAL_DOUBLE : s.qual);
          InputButton(at, wx, wy, s.button, false, s.qual);
        }
      }
      break;
    case OP_WHEEL:
      if (!live) break;
      OperatorPointerAt(s.x, fy);
      InputWheel(opTop, s.x, fy, s.notches, 0);
      break;
    case OP_TYPE: {
      // Each character as its key would type it; characters without a key of their own come
      // as text alone, as from an input method.
      std::string latin;
      for (size_t i = 0; i < s.text.size(); i++) {
        uint8_t c = static_cast<uint8_t>(s.text[i]);
        if (c < 0x80) {
          OperatorKey(OperatorCharKey(c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c), c,
                      c >= 'A' && c <= 'Z' ? QUAL_LSHIFT : 0);
          continue;
        }
        size_t j = i + 1;
        while (j < s.text.size() && (static_cast<uint8_t>(s.text[j]) & 0xC0) == 0x80) j++;
        InputText(s.text.substr(i, j - i).c_str(), 0);
        i = j - 1;
      }
      break;
    }
    case OP_ANSWER: {
      OperatorReply r{s.none, s.text};
      std::error_code ec;
      if (!r.none) r.text = std::filesystem::absolute(s.text, ec).lexically_normal().string();
      opAnswers.push_back(r);
      OperatorWakeModal();
      break;
    }
    case OP_CHOOSE:
      opChoices.push_back({s.none, s.text});
      OperatorWakeModal();
      break;
    case OP_SNAPSHOT:
      if (!live || WindowSnapshot(s.front ? OperatorFront() : opTop, s.text.c_str()) != 0)
        Printf("Simulated operator: cannot write the snapshot %s\n", s.text.c_str());
      break;
    case OP_STATE:
      if (!opStateFn || opStateFn(s.text.c_str()) != 0)
        Printf("Simulated operator: cannot write the state %s\n", s.text.c_str());
      break;
  }
}

// Runs one step and schedules the next. A step of the same moment runs a millisecond after
// the one before, so the input that one posted has been handled by then.
void OperatorStepDue(void*, int64_t) {
  opEvent = 0;
  if (opNext >= opSteps.size()) return;
  const OperatorStep s = opSteps[opNext++];
  OperatorRun(s);
  if (opNext >= opSteps.size()) return;
  int64_t due = std::max(opStartMs + opSteps[opNext].atMs, ClockMonoMs() + 1);
  opEvent = MsgEventSchedule(due, OperatorStepDue, nullptr);
}

bool OperatorTake(std::deque<OperatorReply>* q, char* out, size_t size, int* rc) {
  if (q->empty()) return false;
  OperatorReply r = q->front();
  q->pop_front();
  *rc = r.none ? 0 : 1;
  if (!r.none && out && size) snprintf(out, size, "%s", r.text.c_str());
  return true;
}

}  // namespace

int OperatorSimLoad(const char* path, int width, int height, char* err, size_t errSize) {
  struct Reading {
    std::vector<OperatorStep> steps;
    int width, height;
  } r{{}, width, height};
  auto take = [](void* user, char* line, char* why, size_t whySize) {
    auto* rd = static_cast<Reading*>(user);
    OperatorStep s;
    std::string reason;
    int rc = OperatorParseLine(line, rd->width, rd->height, &s, &reason);
    if (rc == 0 && !rd->steps.empty() && s.atMs < rd->steps.back().atMs)
      reason = "time goes back (lines are in time order)", rc = 2;
    if (rc == 2) return snprintf(why, whySize, "%s", reason.c_str()), 1;
    if (rc == 0) rd->steps.push_back(s);
    return 0;
  };
  if (FileScriptRead(path, "operator script", take, &r, err, errSize) != 0) return 1;
  OperatorSimUnload();
  opSteps = std::move(r.steps);
  return 0;
}

void OperatorSimStart(Window* top) {
  if (opSteps.empty()) return;
  if (opEvent) MsgEventCancel(opEvent);
  opTop = top;
  opNext = 0;
  opStartMs = ClockMonoMs();
  opEvent = MsgEventSchedule(opStartMs + opSteps[0].atMs, OperatorStepDue, nullptr);
}

void OperatorSimUnload() {
  if (opEvent) MsgEventCancel(opEvent);
  if (opHelpEvent) MsgEventCancel(opHelpEvent);
  opEvent = opHelpEvent = 0;
  opSteps.clear();
  opNext = 0;
  opTop = nullptr;
  opAnswers.clear();
  opChoices.clear();
}

bool OperatorSimActive() { return opNext < opSteps.size(); }

void OperatorSimSetStateWriter(OperatorSimStateFn fn) { opStateFn = fn; }

int OperatorSimTakeAnswer(char* path, size_t size) {
  int rc = -1;
  OperatorTake(&opAnswers, path, size, &rc);
  return rc;
}

int OperatorSimTakeChoice(char* text, size_t size) {
  int rc = -1;
  OperatorTake(&opChoices, text, size, &rc);
  return rc;
}

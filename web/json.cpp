// JSON text for the web answers.
#include "web/json.h"

#include <cstdio>

#include "platform/clock.h"

namespace {

// Length of the well-formed UTF-8 sequence at p (1-4), or 0 when it is not one.
int Utf8Length(const unsigned char* p) {
  int n = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || (n == 2 && p[0] < 0xC2) || (n == 4 && p[0] > 0xF4)) return 0;
  for (int i = 1; i < n; i++)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

void JsonString(std::string* out, const char* text) {
  out->push_back('"');
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    unsigned char c = *p;
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(char(c));
      p++;
      continue;
    }
    int n = c >= 0x20 && c != 0x7F ? Utf8Length(p) : 0;
    if (n == 0) {
      // Event texts are bytes from a serial line or a file: one escape per byte that is no
      // character, shown as the Latin-1 character of that byte.
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
      out->append(esc);
      p++;
      continue;
    }
    out->append(reinterpret_cast<const char*>(p), size_t(n));
    p += n;
  }
  out->push_back('"');
}

void JsonTime(std::string* out, TimeStamp t) {
  CalendarTime c = TimeToCalendarShown(t);
  char text[64];
  snprintf(text, sizeof text, "\"%04d-%02d-%02d %02d:%02d:%02d.%03d\"", c.year, c.month, c.monthDay,
           c.hour, c.minute, c.second, c.millisecond);
  out->append(text);
}

void JsonUtcField(std::string* out, const char* name, TimeStamp t, int pass) {
  out->append(", \"");
  out->append(name);
  out->append(name[0] ? "_utc\": " : "utc\": ");
  int64_t utc = 0;
  if (TimeUtcOf(t, pass, &utc) != 0) {
    out->append("null");
    return;
  }
  out->push_back('"');
  out->append(ClockUtcText(utc));
  out->push_back('"');
}

std::string JsonError(const char* why) {
  std::string body = "{\"error\": ";
  JsonString(&body, why);
  body += "}\n";
  return body;
}

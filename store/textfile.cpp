// Line reading, field reading and the safe rewrite of the configuration and event log files.
#include "store/textfile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/file.h"

/*=== reading lines ===*/

// One line buffer kept between loads: a megabyte is allocated once, not on every file.
static char* SpareLine = nullptr;

int TextReaderOpen(TextReader* r, const char* path) {
  r->file = nullptr;
  r->line = nullptr;
  r->length = 0;
  FileHandle* f = path ? FileOpen(path, FILE_READ) : nullptr;
  if (!f) return 1;
  // The spare is taken out of SpareLine while in use, so a second reader opened before this one
  // closes gets a buffer of its own. The extra byte is for the terminator.
  char* line = SpareLine ? SpareLine : static_cast<char*>(MemAlloc(TEXT_LINE_MAX + 1));
  SpareLine = nullptr;
  if (!line) {
    FileClose(f);
    return 1;
  }
  r->file = f;
  r->line = line;
  return 0;
}

int TextReaderNext(TextReader* r) {
  if (!r->file) return -1;
  r->length = FileReadLine(r->file, r->line, TEXT_LINE_MAX + 1);
  // At the end of the file the previous line is wiped, so a field reader called on it finds empty
  // text, not old data.
  if (r->length < 0) r->line[0] = '\0';
  return r->length;
}

void TextReaderClose(TextReader* r) {
  FileClose(r->file);
  // Only one buffer is kept: with two readers open, the first closed leaves its megabyte as the
  // spare and the second's is freed.
  if (!SpareLine) SpareLine = r->line;
  else MemFree(r->line);
  r->file = nullptr;
  r->line = nullptr;
  r->length = 0;
}

/*=== fields ===*/

static int32_t Saturate32(long long v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t TextNumber(const char* p, const char** end) {
  char* e = nullptr;
  // Base 0 means a leading zero changes the value: "010" reads as 8. strtoll stops at the 64-bit
  // limits with the sign kept, so Saturate32 still picks the right end.
  long long v = strtoll(p, &e, 0);
  if (end) *end = e;
  return Saturate32(v);
}

uint32_t TextUnsigned(const char* p, const char** end) {
  char* e = nullptr;
  long long v = strtoll(p, &e, 0);
  if (end) *end = e;
  // Up to 2^32-1 either side of zero wraps: -1 gives 4294967295 and -4294967295 gives 1. Anything
  // further out gives UINT32_MAX.
  if (v > static_cast<long long>(UINT32_MAX) || v < -static_cast<long long>(UINT32_MAX))
    return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

int32_t TextDecimal(const char* p) { return Saturate32(strtoll(p, nullptr, 10)); }

uint32_t TextHex(const char* p, const char** end) {
  // Hand-made for speed (the history lines hold most of the event log), read as strtoul
  // would read it.
  const char* s = p;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  // The prefix is skipped only when a hex digit follows it. "0xg" therefore reads as 0 with *end
  // at the 'x'.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && TextHexDigit(s[2]) >= 0) s += 2;
  if (TextHexDigit(*s) < 0) {
    if (end) *end = p;
    return 0;
  }
  uint64_t v = 0;
  bool over = false;
  for (int d; (d = TextHexDigit(*s)) >= 0; s++) {
    // Tested before the shift, which would push the top four bits out. The loop goes on after an
    // overflow so that *end still lands behind the last digit.
    if (v > (UINT64_MAX >> 4)) over = true;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  if (end) *end = s;
  if (over || v > UINT32_MAX) return UINT32_MAX;
  return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
}

int32_t TextDigits(const char* p) {
  int32_t v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    // Clamped at every digit, so the next step reaches at most 9,999,999 and no length of digits
    // can overflow.
    if (v > 999999) v = 999999;
  }
  return v;
}

const char* TextField(const char* p, char* out, int size) {
  int stored = 0;
  const char* open = strchr(p, '{');
  if (!open) {
    if (size > 0) out[0] = '\0';
    return p + strlen(p);
  }
  p = open + 1;
  int depth = 1;
  for (; *p; p++) {
    if (*p == '{') depth++;
    if (*p == '}' && --depth == 0) {
      p++;
      break;
    }
    // Bytes that do not fit are dropped while the depth is still counted, so the returned position
    // is right even for a cut text. "{a{b}c}d" stores "a{b}c" and returns at the 'd'.
    if (stored < size - 1) out[stored++] = *p;
  }
  if (size > 0) out[stored] = '\0';
  return p;
}

void TextCopy(char* out, int size, const char* src) {
  if (size <= 0) return;
  // strnlen reads at most size-1 bytes of src; a null src gives empty text.
  size_t n = src ? strnlen(src, static_cast<size_t>(size - 1)) : 0;
  if (n) memcpy(out, src, n);
  out[n] = '\0';
}

bool TextNameUsable(const char* name) {
  if (!name) return false;
  unsigned char c = static_cast<unsigned char>(name[0]);
  return c > ' ' && c != 0x7F && c <= 127;
}

void TextAppendF(std::string* out, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    out->append(buf, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first vsnprintf has used up the argument list, so it is started again for the exact-size
  // pass.
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  out->append(big.data(), static_cast<size_t>(n));
}

/*=== the safe rewrite ===*/

int TextFileReplace(const char* path, const char* data, size_t n, bool quiet) {
  int kind = FileKindOf(path);
  if (kind == FILE_KIND_FOLDER || kind == FILE_KIND_OTHER) {
    // A folder or a FIFO of that name is not ours to replace.
    if (!quiet) Printf("<%s> is not a regular file: not saved\n", path);
    return 1;
  }
  // A fresh name made exclusively: a link or file planted under a fixed temporary name
  // would otherwise be truncated or written through.
  char temp[TEXT_TEMP_PATH_MAX];
  FileHandle* f = FileCreateTemp(path, temp, sizeof temp);
  if (!f) {
    if (!quiet) Printf("Cannot create a temporary file next to <%s>, kept as it was\n", path);
    return 1;
  }
  const char* failed = nullptr;
  if (FileWrite(f, data, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) failed = "write";
  else if (FileSync(f) != 0) failed = "flush";
  if (FileClose(f) != 0 && !failed) failed = "close";
  if (!failed && FileRename(temp, path) != 0) failed = "rename";
  if (failed) {
    FileDelete(nullptr, temp);
    if (!quiet) Printf("Cannot %s <%s>, <%s> kept as it was\n", failed, temp, path);
    return 1;
  }
  return 0;
}

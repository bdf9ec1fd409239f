// The plumbing shared by the logger's two text files (configuration and event log): a line
// reader for lines of any length, the field readers, and the whole-file rewrite that keeps
// the old file until the new one is safely on disk. Not a parser of either format.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct FileHandle;

enum {
  // Longest line kept whole; the rest of a longer line is skipped. Nothing the writers
  // produce comes near it (a line of either file is at most a few hundred bytes).
  TEXT_LINE_MAX = 1 << 20,
  TEXT_TEMP_PATH_MAX = 4096 + 32,  // a path and the temporary's ending
};

struct TextReader {
  FileHandle* file;
  char* line;  // NUL-terminated; a NUL byte inside the line ends it for every field reader
  int length;  // bytes stored of the last line
};

// Opens path for reading line by line. 0 on success; 1 cannot open (reader left closed).
int TextReaderOpen(TextReader* r, const char* path);
// Reads the next line into r->line (line feed removed). The stored length, or -1 at the end.
int TextReaderNext(TextReader* r);
// Closes the file and frees the line. Safe on a reader that failed to open. Cannot fail.
void TextReaderClose(TextReader* r);

// A number with automatic base (leading blanks, sign, decimal, "0x" hex or "0" octal), as a
// 32-bit value saturated at its limits; 0 when there is none. *end (if given) is where the
// number ended, or p when there was none.
int32_t TextNumber(const char* p, const char** end);
// The same read as unsigned 32-bit (a negative number wraps, as an unsigned read does).
uint32_t TextUnsigned(const char* p, const char** end);
// A plain decimal number (leading blanks and sign allowed), saturated; 0 when there is none.
int32_t TextDecimal(const char* p);
// A hexadecimal number (leading blanks, sign and "0x" allowed) as unsigned 32-bit; on
// overflow all bits set; 0 and *end = p when there is none.
uint32_t TextHex(const char* p, const char** end);
// The value of one hexadecimal digit, or -1. Cannot fail.
inline int TextHexDigit(char c) {
  unsigned u = static_cast<unsigned char>(c);
  if (u - '0' < 10) return static_cast<int>(u - '0');
  u |= 0x20;
  if (u - 'a' < 6) return static_cast<int>(u - 'a' + 10);
  return -1;
}
// Digits only, up to the first non-digit, saturated at 999999; 0 when p starts with none.
int32_t TextDigits(const char* p);

// A text field in braces: skips to the first '{', copies up to the matching '}' (inner
// pairs kept) at most size-1 bytes, skipping the rest. No '{': empty text. Returns the
// position just after the closing brace, or the end of the line. Cannot fail.
const char* TextField(const char* p, char* out, int size);
// Copies src into a field of the given size, cut to size-1 bytes. Cannot fail.
void TextCopy(char* out, int size, const char* src);
// True when name can be a file name of ours: not empty and not starting with a blank, a
// control character or a byte above 127.
bool TextNameUsable(const char* name);

// Appends one formatted item to out (the format is a program constant). Cannot fail.
void TextAppendF(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Replaces the file at path with data: written to a new temporary file next to it
// (FileCreateTemp: the old file's mode kept), flushed to disk, then renamed over the old file. 0 on success; 1 on any failure, when the old file
// is left as it was, the temporary file is removed and a console line says what failed. A
// path naming a folder or a special file is never replaced (1, with a console line). quiet:
// no console line (a caller that has said so already).
int TextFileReplace(const char* path, const char* data, size_t n, bool quiet = false);

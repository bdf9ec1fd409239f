// Helpers for tests that read the console (see console_util.h).
#include "support/console_util.h"

#include <cstring>

#include "platform/console.h"

bool ConsoleHas(const char* text) {
  for (int i = 0; i < ConsoleLineCount(); i++)
    if (strstr(ConsoleLine(i), text)) return true;
  return false;
}

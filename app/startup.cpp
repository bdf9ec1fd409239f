// Start-up, main loop and shutdown of the logger.
#include "app/startup.h"

#include <cstdio>
#include <cstring>

int StartupRun(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0) {
      printf("usage: kestrivon [--headless] [--dir DIR]\n");
      return 0;
    }
  }
  fprintf(stderr, "kestrivon: start-up is not built yet\n");
  return 1;
}

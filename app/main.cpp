// Program entry of the logger: hands the command line to start-up, which never returns.
#include "app/startup.h"

int main(int argc, char** argv) { return StartupRun(argc, argv); }

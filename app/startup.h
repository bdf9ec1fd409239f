// Start-up, main loop and shutdown of the logger.
#pragma once

// Parses the command line, brings the logger up and runs the main loop; returns the exit code
// of the process (0 after an orderly shutdown, 2 for a bad command line).
int StartupRun(int argc, char** argv);

// Start-up, main loop and shutdown of the logger.
#pragma once

// Parses the command line, brings the logger up and runs the main loop; returns the exit code
// of the process (2 for a bad command line; an orderly run ends in Shutdown instead).
int StartupRun(int argc, char** argv);

// Closes every recording logger's stream and hour file, saves their event logs and ends the
// process with exit code 0.
// Does not return.
[[noreturn]] void Shutdown();

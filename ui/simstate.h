// The operator-visible state as the simulated operator's "state" step writes it: one
// "name value" line each, in a fixed order, for scripted tests and bug reports. A view beside
// the window: it reads the model and what the window shows, and changes neither.
#pragma once

// Writes the state to path (created or truncated). 0 on success, 1 when it cannot be written.
int SimStateWrite(const char* path);

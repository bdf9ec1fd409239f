// Helpers for tests that read what the program wrote to its console.
#pragma once

// True when some console line holds text.
bool ConsoleHas(const char* text);

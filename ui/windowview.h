// The main window as one view of the model: on the engine's notices it draws the meters and
// strips, the hour graph, the play button, the "FORM" field, the purge line of the "Logging
// Progress" window and the "Save Progress" window from what the engine left in the model.
// Main thread only.
#pragma once

// Registers the window's view (MainWindowCreate does). 0, or 1 when the view table is full.
// Registering twice changes nothing.
int WindowViewAttach();
// Unregisters it (MainWindowDelete does). Cannot fail.
void WindowViewDetach();

// The options window: every setting of the configuration, each change saved at once.
#pragma once

// Opens the window unless it is already open (then nothing). Cannot fail.
void OptionsWindowOpen();
// Deletes the window if it is open; nothing is undone or saved. Cannot fail.
void OptionsWindowClose();

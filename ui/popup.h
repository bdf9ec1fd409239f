// The pop-up menu of the main window's right mouse button.
#pragma once

// Shows the menu at the pointer, carries out the chosen command, returns when it is closed.
void PopupMenuRun();

// Stand-in until the pop-up menu lands.
#include "ui/popup.h"

void PopupMenuRun() {}

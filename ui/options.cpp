// Stand-in until the options window lands.
#include "ui/options.h"

void OptionsWindowOpen() {}
void OptionsWindowClose() {}

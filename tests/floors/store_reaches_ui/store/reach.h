// A room reaching past its floor: the floor check must refuse it.
#pragma once
#include "ui/mainwindow.h"

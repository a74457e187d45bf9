#pragma once
// The desktop's non-visual components, one header each.

#include "controls/kitOneInstance.h"
#include "controls/kitTrayIcon.h"

/* Every develop-view call once stood in here has landed in ui_develop.h;
   the header stays only for the files that still include it. */
#pragma once

#include "app/app_state.h"
#include "ui/ui_develop.h"

// Structural objects: layout containers (three-by-three grids), panels,
// frames, applets, games and gesture areas.
#pragma once

#include "ui/kit/trelk.h"

// Declared in the headers of their own files:
#include "ui/widgets/applet.h"
#include "ui/widgets/layout_container.h"
#include "ui/widgets/panel_frame.h"

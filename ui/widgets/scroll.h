// Kinetic scroll areas (a two-axis scroll offset that follows pen drags,
// coasts after release and springs back at the ends) and scroll bars (a
// thumb in a track that shows and sets the visible part of a content).
#pragma once

#include "ui/kit/trelk.h"

// Declared in the headers of their own files:
#include "ui/widgets/kinetic_scroll.h"
#include "ui/widgets/scroll_bar.h"

// Character references in attribute values: the five predefined names and
// decimal or hexadecimal numeric references, resolved once, in place.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

void TRELK_XML_ResolveString(TRELK_Root* root, char* string);

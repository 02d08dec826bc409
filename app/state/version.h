// The program's name and version as the splash, the main form and the log show them.
#pragma once

inline constexpr const char* VELMORA_PRODUCT_NAME = "Velmora";
inline constexpr const char* VELMORA_VERSION_TEXT = "1.7.436alpha";

// The program's window-manager icon, a 256 x 256 one-bit picture.
#pragma once

inline constexpr int APPLICATION_ICON_WIDTH = 256;
inline constexpr int APPLICATION_ICON_HEIGHT = 256;
inline constexpr int APPLICATION_ICON_BYTES = APPLICATION_ICON_WIDTH / 8 * APPLICATION_ICON_HEIGHT;

extern const unsigned char application_icon_bits[APPLICATION_ICON_BYTES];

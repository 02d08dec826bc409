// Standard deviation of a plane (or of the luminance) on a 12-bit scale.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Standard deviation of a 12-bit value per pixel as a fraction of full scale:
// the plane's samples shifted down to 12 bits, the Rec. 601 luminance likewise,
// or (sample / max)^2.2 scaled to 4096. 0 for an image without pixels.
float Velmora_VIB_Channel_StandardDeviationLuminance(const Velmora_VIB* image);
float Velmora_VIB_Channel_StandardDeviationChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane);
float Velmora_VIB_Channel_StandardDeviationChannelG2(const Velmora_VIB* image, const Velmora_VIB_Sample* plane);

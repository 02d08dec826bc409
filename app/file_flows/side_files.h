// Side files of the tools: a mask for the mask editor, the foreground layer
// of the layer tool and the four frames of the LRGB compositor. Each load is
// an open action with the main open's extension test and a Main handler of
// its own; the loaders read like the main one (same readers, same depth) but
// ask nothing and always drop the alpha plane.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

struct TRELK_Root;
struct Velmora_FileDialogAction;

void Application_Velmora_ImageOpenMask(TRELK_Root* root);
void Application_Velmora_ImageOpenLayer(TRELK_Root* root);
void Application_Velmora_ImageOpenLRGB_Luminance(TRELK_Root* root);
void Application_Velmora_ImageOpenLRGB_Red(TRELK_Root* root);
void Application_Velmora_ImageOpenLRGB_Green(TRELK_Root* root);
void Application_Velmora_ImageOpenLRGB_Blue(TRELK_Root* root);

Velmora_VIB* Application_Velmora_ImageOpenMask_LoadFile(TRELK_Root* root, const char* path);
Velmora_VIB* Application_Velmora_ImageOpenLayer_LoadFile(TRELK_Root* root, const char* path);
Velmora_VIB* Application_Velmora_ImageOpenLRGB_LoadFile(TRELK_Root* root, const char* path);

// The Main handlers start the read as the background job behind the progress
// popup and return 0 (the action ends at once); the job's end stores the
// image or shows "Failed" (job return code 10).
int Application_Velmora_ImageOpenMask_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageOpenLayer_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageOpenLRGBLuminance_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageOpenLRGBRed_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageOpenLRGBGreen_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageOpenLRGBBlue_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root);
// The end of the side file's read job, on the UI thread: the progress popup
// closed and, unless it was cancelled, the log line and the image stored by
// its tool, or "Failed".
void Application_Velmora_SideFile_ReadComplete(TRELK_Root* root);

// The frame to store against the frames already loaded (blue, else green,
// else red, else luminance is the reference): the frame itself at the same
// size, a bilinear upscale of a frame at half the size, or null after the
// "Failed" popup (the frame is freed).
Velmora_VIB* dimensionsCheck(TRELK_Root* root, Velmora_VIB* frame);

// Grey in place: every sample becomes trunc(0.333 R + 0.334 G + 0.333 B).
void Velmora_SideFile_Grey(Velmora_VIB* image);
// An LRGB frame as the compositor keeps it: one plane in red, green and blue
// freed and null. The plane kept is the channel's (0 red, 1 green, 2 blue), or
// for 3 (luminance) the grey of Velmora_SideFile_Grey.
void Velmora_SideFile_LRGBFrame(Velmora_VIB* frame, int channel);
// Two levels in place: a pixel with any of R, G, B above max / 2 gets the
// maximum in all three planes, every other pixel 0.
void Velmora_SideFile_Binarise(Velmora_VIB* image);

// The stereo tool's three exports: a 2.5-D web page (the image and a depth
// map embedded in a viewer page), a VR web page (left- and right-eye 360
// canvases) and a 3-D photo pair (the image and "<name>_depth.jpg"). Each is a
// save action of the file-dialog machine; the pages are the resources'
// templates with every picture placeholder replaced by the picture's JPEG in
// Base64, encoded in memory.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

struct TRELK_Root;
struct Velmora_FileDialogAction;

void Application_Velmora_ImageSaveWeb25D(TRELK_Root* root);
void Application_Velmora_ImageSaveWebVR(TRELK_Root* root);
void Application_Velmora_ImageSaveFacebook3D(TRELK_Root* root);

int Application_Velmora_ImageSaveWeb25D_StateHandler_Start(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveWebVR_StateHandler_Start(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveFacebook3D_StateHandler_Start(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveWeb25D_StateHandler_CheckType(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveWebVR_StateHandler_CheckType(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveFacebook3D_StateHandler_CheckType(Velmora_FileDialogAction* action, TRELK_Root* root);
// The 3-D photo asks before replacing either of its two files.
int Application_Velmora_ImageSaveFacebook3D_StateHandler_Overwrite(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveWeb25D_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveWebVR_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveFacebook3D_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root);

// The proposal: the name cut at its last "." plus the suffix ("_stereo.html",
// "_vr.html", "_fb.jpg"); "NewFile" for no name; a name without "." unchanged.
char* Velmora_Web_ProposedName(const char* fileName, const char* suffix);
// "<path cut at its last '.'>_depth.jpg".
char* Velmora_Web_DepthName(const char* path);
// The page with every occurrence of the placeholder replaced by the Base64 of
// the picture's JPEG (quality 85); a new text, or null when the picture
// cannot be encoded or memory runs out.
char* Velmora_Web_EmbedPicture(const char* page, const char* placeholder, const Velmora_VIB* picture);

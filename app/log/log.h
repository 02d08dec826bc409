// The parameter log "Velmora.log" in the data folder: appended to, never read
// or truncated. Every fragment is one open-append-close; a fragment that
// cannot be written is dropped without a message.
#pragma once

#include <cstdint>

struct TRELK_Root;
struct Velmora_VIB;

inline constexpr const char* VELMORA_LOG_FILE_NAME = "Velmora.log";

// Appends the text unchanged (no line feed added); null writes nothing.
void Application_Velmora_Log_LogToFile(const char* text);
// Appends "Image size is W x H\n"; null writes nothing.
void Application_Velmora_Log_ImageSize(const Velmora_VIB* image);
// Appends the block of a form: "--- " and its title, then one line per
// selector and per level setter as the controls show them. Nothing for
// "MFrm" or an id that no object under the root has.
void Application_Velmora_Log_LogParameters(TRELK_Root* root, uint32_t formId);
// The start banner: dashes, product and version, local time, dashes.
void Application_Velmora_Log_Banner();

/*
 * Writes the parameter log: the start banner, the image size and the settings a form shows, all
 * through Application_Velmora_Log_LogToFile. A form needs no list of its settings, because
 * controls and their labels are looked up by ids that differ only in their last character. One
 * line may be several fragments, so it stays whole only while no other caller writes in between.
 */
#include "app/log/log.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/files/data_file.h"
#include "app/state/version.h"
#include "image/core/vib.h"
#include "ui/kit/trelk.h"
#include "ui/text/label.h"
#include "ui/widgets/level_setter.h"
#include "ui/widgets/selector.h"

void Application_Velmora_Log_LogToFile(const char* text) {
  if (!text) return;
  FILE* file = Application_Velmora_DataFile_OpenAppend(VELMORA_LOG_FILE_NAME);
  if (!file) return;
  std::fputs(text, file);
  std::fclose(file);
}

void Application_Velmora_Log_ImageSize(const Velmora_VIB* image) {
  if (!image) return;
  // Two numbers of at most 11 characters each make a line of 40, so nothing is cut off.
  char line[64];
  std::snprintf(line, sizeof line, "Image size is %d x %d\n", image->width, image->height);
  Application_Velmora_Log_LogToFile(line);
}

void Application_Velmora_Log_Banner() {
  static const char kDashes[] = "-----------------------------------------------------------";  // 59
  char line[128];
  std::snprintf(line, sizeof line, "\n%s\n", kDashes);
  Application_Velmora_Log_LogToFile(line);
  Application_Velmora_Log_LogToFile("Velmora ");
  Application_Velmora_Log_LogToFile(VELMORA_VERSION_TEXT);
  Application_Velmora_Log_LogToFile("\n");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char when[64];
  // The fixed 24-character form: "Tue Dec 15 17:48:44 2026".
  // (%e, the space-padded day, is not known to every C library.)
  char weekdayMonth[16], time[32];
  std::strftime(weekdayMonth, sizeof weekdayMonth, "%a %b", &local);
  std::strftime(time, sizeof time, "%H:%M:%S %Y", &local);
  // A one-digit day is padded with a space, as in "Dec  5", which keeps the line's length fixed.
  std::snprintf(when, sizeof when, "%s %2d %s\n", weekdayMonth, local.tm_mday, time);
  Application_Velmora_Log_LogToFile(when);
  std::snprintf(line, sizeof line, "%s\n", kDashes);
  Application_Velmora_Log_LogToFile(line);
}

// The first object with the id in the subtrees of the form's children, in
// child order; the form itself counts when its own id matches.
static TRELK_Object* FindInForm(TRELK_Root* root, TRELK_Object* form, uint32_t id) {
  if (form->id == id) return form;
  for (TRELK_ListNode* n = form->children; n; n = n->next)
    if (auto* hit = TRELK_Object_GetHandle(root, static_cast<TRELK_Object*>(n->payload), id)) return hit;
  return nullptr;
}

// Packs three prefix characters and n into an id, the first in the top byte: "SlS" and '0' give
// 0x536C5330. The casts to uint8_t keep a negative char from spilling into the higher bytes.
static uint32_t NumberedId(const char* prefix, char n) {
  return (uint32_t(uint8_t(prefix[0])) << 24) | (uint32_t(uint8_t(prefix[1])) << 16) |
         (uint32_t(uint8_t(prefix[2])) << 8) | uint32_t(uint8_t(n));
}

// Gives an empty text, not null, for a missing label, an object of another type or a label without
// text.
static const char* LabelText(TRELK_Root* root, TRELK_Object* label) {
  const char* text = label && label->type == TRELK_TYPE_LABEL ? TRELK_Label_GetText(root, label) : nullptr;
  return text ? text : "";
}

static void LogLine(const char* name, const char* value) {
  Application_Velmora_Log_LogToFile("Parameter [");
  Application_Velmora_Log_LogToFile(name);
  Application_Velmora_Log_LogToFile("] set to [");
  Application_Velmora_Log_LogToFile(value);
  Application_Velmora_Log_LogToFile("]\n");
}

void Application_Velmora_Log_LogParameters(TRELK_Root* root, uint32_t formId) {
  if (!root || formId == TRELK_OBJECT_ID("MFrm")) return;
  TRELK_Object* form = TRELK_Object_GetHandle(root, root->root_object, formId);
  if (!form) return;
  Application_Velmora_Log_LogToFile("--- ");
  Application_Velmora_Log_LogToFile(LabelText(root, TRELK_Object_GetHandle(root, form, TRELK_OBJECT_ID("LbTi"))));
  Application_Velmora_Log_LogToFile("\n");

  // These are the consecutive codes 0x30 to 0x3F, so the numbering runs on past 9: k = 10 looks
  // for "SlS:" and k = 15 for "SlS?".
  static const char kDigits[] = "0123456789:;<=>?";
  for (int k = 0; k < 16; ++k) {
    TRELK_Object* selector = FindInForm(root, form, NumberedId("SlS", kDigits[k]));
    TRELK_Object* label = FindInForm(root, form, NumberedId("LbS", kDigits[k]));
    // A gap in the numbering is passed over and doesn't end the scan. When just one of the pair
    // exists, the line is still written, with UNKNOWN for the other.
    if (!selector && !label) continue;
    const char* value = "UNKNOWN";
    if (selector) {
      int32_t chosen = TRELK_Selector_GetSelectedItemIndex(root, selector);
      const char* shown = chosen >= 0 ? TRELK_Selector_GetItemText(root, selector, uint32_t(chosen)) : nullptr;
      // An empty value means that the selector is there but has nothing chosen; UNKNOWN is kept
      // for a missing selector.
      value = shown ? shown : "";
    }
    LogLine(label ? LabelText(root, label) : "UNKNOWN", value);
  }
  // Level setters have their own label prefix, so a setter and a selector may share a number.
  // Their lines follow those of the selectors.
  for (int k = 0; k < 16; ++k) {
    TRELK_Object* setter = FindInForm(root, form, NumberedId("LvS", kDigits[k]));
    TRELK_Object* label = FindInForm(root, form, NumberedId("LbL", kDigits[k]));
    if (!setter && !label) continue;
    const char* value = "UNKNOWN";
    if (setter) {
      const char* shown = TRELK_LevelSetter_GetLabel(root, setter);
      value = shown ? shown : "";
    }
    LogLine(label ? LabelText(root, label) : "UNKNOWN", value);
  }
}

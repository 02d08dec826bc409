// The layout loader: reads a layout member, feeds it through the parser one
// byte at a time and turns its tags into kit objects with a stack of open
// objects, conditional sections, entity definitions and background fill.
#include "ui/layout/layout_loader.h"

#include <cstdio>
#include <cstring>

#include "host/mem.h"
#include "host/resources.h"
#include "ui/kit/focus.h"
#include "ui/kit/form.h"
#include "ui/layout/xml.h"
#include "ui/widgets/containers.h"

namespace {

using State = TRELK_XMLLoaderState;

// Builds objects while the markup is being parsed, using a stack whose top is the parent for the
// next tag. An opening tag creates an object from the pending attributes and pushes it; the
// closing tag finishes it and pops it. A tag that yields no object still pushes a null, which
// drops its children and keeps opens and closes paired. A load sets up the state and the parser,
// feeds the bytes, hands the collected entities to the finished forms and then frees the state.
// Tags inside a false CONDITIONAL touch neither the stack nor the objects.
bool Is(const char* tag, const char* name) { return std::strcmp(tag, name) == 0; }

TRELK_Object* Top(const State* s) { return s->stack[s->depth]; }

void Push(State* s, TRELK_Object* object) {
  // Slot 0 holds the parent of the whole file, so tags use slots 1 to 255. From depth 255 on,
  // pushes only raise the overflow count.
  if (s->depth + 1 >= TRELK_XMLLOADER_STACK) {
    ++s->overflow;  // too deep: the tag and everything inside it are dropped
    return;
  }
  s->stack[++s->depth] = object;
}

void Pop(State* s) {
  // The overflowed tags are the innermost, so they unwind first. With 257 nested tags, two closes
  // bring overflow from 2 to 0 before slot 255 is released.
  if (s->overflow) {
    --s->overflow;
    return;
  }
  if (s->depth > 0) s->stack[s->depth--] = nullptr;
}

uint32_t* Slot(TRELK_Root* root, int scheme, int slot) { return &root->colours[scheme][slot]; }

// Paints the cells of a FillBackground layout that no child occupies.
void FillLayout(TRELK_Root* root, State* s, TRELK_Object* layout) {
  // D is the layout's own slot. Its fill flag is read one slot lower because the attribute was
  // handled before the layout was pushed.
  uint32_t D = s->depth;
  if (D == 0 || !s->fill[D - 1]) return;
  for (int q = 0; q < 9; ++q) {
    // A mark is used up here, so that a later layout at the same depth does not inherit it.
    if (s->marks[q][D]) {
      s->marks[q][D] = 0;
      continue;
    }
    TRELK_Object* filler = TRELK_Layout_Container_NewPlain(root, layout, q);
    TRELK_Panel_New(root, filler, Slot(root, 0, 0), 0);
  }
  s->fill[D] = 0;
}

void ApplyIdAndNavigation(TRELK_Root* root, State* s, TRELK_Object* object) {
  if (s->id) object->id = s->id;
  // An entry is added even when the key is 0, as long as one neighbour is set.
  if (s->quick_key || s->nav_up || s->nav_down || s->nav_left || s->nav_right) {
    object->nav_up = s->nav_up;
    object->nav_down = s->nav_down;
    object->nav_left = s->nav_left;
    object->nav_right = s->nav_right;
    TRELK_QuickKey entry = {uint8_t(s->quick_key), object};
    TRELK_QuickKey_Add(root, &entry);
  }
}

bool IsWidgetTag(const char* tag) {
  // These are the rows of the builder table without LAYOUT, which has its own closing branch. A
  // widget missing here would never be popped, and later tags would land under the wrong parent.
  static const char* const kWidgets[] = {"VIRTUALKEYBOARD",  "APPLET",     "GESTUREAREA", "LABEL",       "FIELD",
                                         "BITMAP",           "LIST",       "SELECTOR",    "LEVELSETTER", "VELMORAVIEW",
                                         "VELMORAHISTOGRAM", "FIELDMULTI", "BUTTON"};
  for (const char* w : kWidgets)
    if (Is(tag, w)) return true;
  return false;
}

void Feed(TRELK_Root* root, const uint8_t* bytes, uint32_t size) {
  uint8_t cell = 0;
  // The parser is given the address of the cell once and finds each new byte there. The cell is a
  // local, so all parsing has to happen before this function returns.
  TRELK_XML_SetBuffer(root->xml, &cell);
  for (uint32_t i = 0; i < size; ++i) {
    cell = bytes[i];
    TRELK_XML_Parse(root, 1);
  }
}

// Every form this file built gets its own copy of the file's entities.
void HandEntitiesToForms(TRELK_Root* root, State* s) {
  TRELK_ListNode* list = root->xml->entities;
  for (TRELK_ListNode* n = s->forms; n; n = n->next) {
    auto* form = static_cast<TRELK_Object*>(n->payload);
    // Each form's list is destroyed separately, so sharing one list between forms would free it
    // more than once.
    TRELK_ListNode* copy = nullptr;
    for (TRELK_ListNode* e = list; e; e = e->next) {
      auto* entry = static_cast<TRELK_XMLEntityReference*>(e->payload);
      if (entry) TRELK_XML_SetEntityReference(root, &copy, entry->name, entry->value);
    }
    TRELK_ListNode* old = TRELK_Form_GetEntityReferencesHandle(root, form);
    TRELK_XML_EntityReferenceListDestruct(root, &old);
    TRELK_Form_SetEntityReferencesHandle(root, form, copy);
  }
  TRELK_XML_EntityReferenceListDestruct(root, &root->xml->entities);
  __TRELK_LinkedList_Destruct(root, &s->forms);
}

}  // namespace

void TRELK_XMLLoader_TagOpenHandler(TRELK_Root* root, const char* tag, void* state) {
  State* s = static_cast<State*>(state);
  if (Is(tag, "CONDITIONAL")) {
    if (s->condition) {
      s->condition_flag = TRELK_XMLLoader_EvaluateCondition(s->condition);
      TRELK_XMLLoader_ResetObjectAttributes(root, s);
    }
    return;
  }
  // Skipped tags are not pushed, and the close handler does not pop them either, so the depth is
  // unchanged after the section.
  if (!s->condition_flag) return;
  // A null top means that the enclosing tag built nothing, so this tag has no parent to attach to.
  if (!Top(s) || s->overflow) {
    Push(s, nullptr);
    TRELK_XMLLoader_ResetObjectAttributes(root, s);
    return;
  }
  TRELK_Object* object = nullptr;
  if (Is(tag, "ENTITY")) {
    if (s->entity_value && s->entity_name)
      TRELK_XML_SetEntityReference(root, &root->xml->entities, s->entity_name, s->entity_value);
  } else if (Is(tag, "FORM")) {
    object = TRELK_Form_New(root, s->x0, s->y0, s->x1, s->y1, s->MinTopLeftPixelsY, s->MinTopLeftPixelsX,
                            s->MinBottomRightPixelsX, s->MinBottomRightPixelsY);
    s->form_created = 1;
  } else {
    object = TRELK_XMLLoader_BuildWidget(root, tag, s, Top(s));
  }
  if (object) ApplyIdAndNavigation(root, s, object);
  Push(s, object);
  TRELK_XMLLoader_ResetObjectAttributes(root, s);
}

void TRELK_XMLLoader_TagCloseHandler(TRELK_Root* root, const char* slash_tag, void* state) {
  State* s = static_cast<State*>(state);
  const char* tag = slash_tag[0] == '/' ? slash_tag + 1 : slash_tag;
  bool conditional = Is(tag, "CONDITIONAL");
  if (!s->condition_flag) {
    // There is one flag and no nesting count: the first closing CONDITIONAL turns building back
    // on. The reset discards attribute values gathered inside the skipped section.
    if (conditional) {
      s->condition_flag = 1;
      TRELK_XMLLoader_ResetObjectAttributes(root, s);
    }
    return;
  }
  TRELK_Object* top = Top(s);
  if (s->overflow || !top) {
    // CONDITIONAL never pushes a slot, so popping for it would remove the enclosing tag's entry.
    if (conditional) s->condition_flag = 1;
    else Pop(s);
    TRELK_XMLLoader_ResetObjectAttributes(root, s);
    return;
  }
  uint32_t D = s->depth;
  if (Is(tag, "LAYOUT")) {
    if (top->type == TRELK_TYPE_LAYOUT) FillLayout(root, s, top);
    Pop(s);
  } else if (Is(tag, "FORM")) {
    if (TRELK_Object* form = TRELK_Form_Find(root, top)) {
      if (!TRELK_LinkedList_FindPayload(s->forms, form)) __TRELK_LinkedList_Node_Attach(root, &s->forms, nullptr, form);
    }
    // Done at the closing tag because the form's children exist only by then.
    TRELK_Form_ActivateObjectsOnForm(root, top, 0);
    Pop(s);
  } else if (IsWidgetTag(tag)) {
    // For a label in slot 3 of a layout in slot 2, this sets marks[4][2], and FillLayout then
    // leaves cell 4 without a filler.
    if (D > 0 && s->stack[D - 1] && s->stack[D - 1]->type == TRELK_TYPE_LAYOUT) s->marks[4][D - 1] = 1;
    Pop(s);
  } else if (conditional) {
    s->condition_flag = 1;
  }
  TRELK_XMLLoader_ResetObjectAttributes(root, s);
}

void TRELK_XMLLoader_LoadBytes(TRELK_Root* root, const char* name, const uint8_t* bytes, uint32_t size,
                               TRELK_Object* parent) {
  if (!root) return;
  auto* s = static_cast<State*>(TRELK_Mem_AllocateZeroOrDie(sizeof(State)));
  bool own_parser = !root->xml;
  if (own_parser) root->xml = TRELK_XML_Construct();
  TRELK_XML_Set_UserDataPtr(root, s);
  s->stack[0] = parent ? parent : root->root_object;
  TRELK_XMLLoader_ResetObjectAttributes(root, s);
  TRELK_XMLLoader_RegisterLanguage(root);
  TRELK_XML_SetTextHandler(root->xml, nullptr);
  // The zeroed state would otherwise start as if inside a false condition, and nothing outside a
  // CONDITIONAL would be built.
  s->condition_flag = 1;

  if (bytes && size) Feed(root, bytes, size);

  // Reports tags left open; the objects already built stay in place.
  if (s->depth != 0 || s->overflow) std::printf("OPENS != CLOSES <%s>\n", name ? name : "");
  // Must come before the parser is destroyed, since the entity list belongs to it.
  HandEntitiesToForms(root, s);
  TRELK_XMLLoader_ResetObjectAttributes(root, s);
  HOST_Mem_Free(s);
  TRELK_XML_Destruct(root);
}

void TRELK_XMLLoader_LoadResource(TRELK_Root* root, const char* name, TRELK_Object* parent) {
  if (!root || !name) return;
  VDisk* vdisk = root->resources ? root->resources->vdisk : nullptr;
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  if (vdisk && VDisk_File_Open_PLATFORM_STDC(vdisk, name, VDISK_MODE_READ) == VDISK_OK) {
    VDisk_File* file = VDisk_File_GetLastOpenedFileHandle(vdisk);
    size = VDisk_File_Size_PLATFORM_STDC(vdisk, file);
    // A member of exactly 4194304 bytes is still accepted.
    if (size > TRELK_XMLLOADER_MAX_MEMBER) {
      std::printf("LAYOUT TOO LARGE <%s>\n", name);
      size = 0;
    } else if (size > 0) {
      bytes = static_cast<uint8_t*>(TRELK_Mem_AllocateZeroOrDie(size));
      // A failed read is treated as an empty member, so a partly filled buffer is never parsed.
      if (VDisk_File_Read_PLATFORM_STDC(vdisk, file, bytes, size) != VDISK_OK) size = 0;
    }
    VDisk_File_Close_PLATFORM_STDC(vdisk, file);
  }
  // A member that does not open builds nothing; the registration and the
  // end-of-file checks still run, as for an empty member.
  TRELK_XMLLoader_LoadBytes(root, name, bytes, size, parent);
  HOST_Mem_Free(bytes);
}

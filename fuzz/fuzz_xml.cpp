// Fuzzes the layout parser: the byte stream with entity expansion (from the
// root's list and the file's own definitions), tag recognition, the
// attribute pass and character references, fed in chunks of varying size.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ui/layout/xml.h"

namespace {

uint32_t g_sink = 0;

void Open(TRELK_Root*, const char* tag, void*) { g_sink += uint8_t(tag[0]); }
void Close(TRELK_Root*, const char* tag, void*) { g_sink += uint8_t(tag[1]); }
void Text(TRELK_Root*, const char* text, uint32_t length, void*) { g_sink += length + uint8_t(text[0]); }
void Attribute(TRELK_Root* root, const char*, const char* name, const char* value, void*) {
  if (!value) return;
  g_sink += uint32_t(std::strlen(value));
  // Definitions made while parsing, as the layout's ENTITY tags do.
  if (name[0] == 'R') TRELK_XML_SetEntityReference(root, &root->xml->entities, "&def;", value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  TRELK_Root root{};
  TRELK_XML_SetEntityReference(&root, &root.entities, "&lf;", "\n");
  TRELK_XML_SetEntityReference(&root, &root.entities, "&two;", "&lf;&lf;<");
  TRELK_XML_SetEntityReference(&root, &root.entities, "&loop;", "a&loop;");
  root.xml = TRELK_XML_Construct();
  static const char* const kTags[] = {"FORM", "LAYOUT", "LABEL", "BUTTON", "ENTITY", "FIELDMULTI", "FIELD"};
  static const char* const kAttributes[] = {"ID", "NavUpID", "Text", "REFERENCE", "Flat", "Quadrant"};
  for (const char* tag : kTags) {
    TRELK_XML_RegisterTag(&root, tag, Open, Close);
    for (const char* a : kAttributes) TRELK_XML_RegisterTagAttribute(&root, tag, a, Attribute);
  }
  if (data[0] & 1) TRELK_XML_SetTextHandler(root.xml, Text);
  // The first byte picks the chunk size: 1 (as the loader feeds) up to 128.
  uint32_t chunk = 1 + (data[0] >> 1);
  ++data;
  --size;
  TRELK_XML_SetBuffer(root.xml, data);
  for (size_t at = 0; at < size; at += chunk) {
    root.xml->source = data + at;
    uint32_t n = uint32_t(size - at < chunk ? size - at : chunk);
    TRELK_XML_Parse(&root, n);
  }
  // Standalone character-reference resolution on the raw input.
  char text[256];
  size_t n = size < sizeof text - 1 ? size : sizeof text - 1;
  std::memcpy(text, data, n);
  text[n] = 0;
  TRELK_XML_ResolveString(&root, text);
  g_sink += uint8_t(text[0]);

  TRELK_XML_EntityReferenceListDestruct(&root, &root.xml->entities);
  TRELK_XML_Destruct(&root);
  TRELK_XML_EntityReferenceListDestruct(&root, &root.entities);
  return 0;
}

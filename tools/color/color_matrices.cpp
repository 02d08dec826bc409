// The palette table, the lookups by row and the matrix selector's fill.
#include <cstdlib>
#include <cstring>

#include "app/state/state.h"
#include "app/tool/tool_conventions.h"
#include "tools/color/color_matrices.h"
#include "ui/kit/object.h"
#include "ui/widgets/selector.h"

// Row r gives output channel r from R, G, B (weights / 10000).
const OrbColor_MatrixEntry OrbColor_UniversalRGBMatrices[kOrbColor_PaletteRows] = {
    {"Identity (OFF)", 0, 0, {10000, 0, 0, 0, 10000, 0, 0, 0, 10000, 0, 0, 0}},
    {"SHO 40SII+60Ha,70Ha+30OIII,100OIII", 0, 0, {4000, 6000, 0, 0, 7000, 3000, 0, 0, 10000, 0, 0, 0}},
    {"SHO 40SII+60Ha,40Ha+60OIII,100OIII", 0, 0, {4000, 6000, 0, 0, 4000, 6000, 0, 0, 10000, 0, 0, 0}},
    {"SHO 50SII+50Ha,50Ha+50OIII,100OIII", 0, 0, {5000, 5000, 0, 0, 5000, 5000, 0, 0, 10000, 0, 0, 0}},
    {"SHO 60SII+40Ha,30SII+30Ha+40OIII,100OIII", 0, 0, {6000, 4000, 0, 3000, 3000, 4000, 0, 0, 10000, 0, 0, 0}},
    {"SHO 20SII+80Ha,100OIII,85OIII+15Ha", 0, 0, {2000, 8000, 0, 0, 10000, 0, 0, 1500, 8500, 0, 0, 0}},
    {"SHO 20SII+80Ha,20Ha+80OIII,100OIII", 0, 0, {2000, 8000, 0, 0, 2000, 8000, 0, 0, 10000, 0, 0, 0}},
    {"SHO 50SII+50Ha,85OIII+15Ha,100OIII", 0, 0, {5000, 5000, 0, 0, 1500, 8500, 0, 0, 10000, 0, 0, 0}},
    {"SHO:OHS 100OIII,70Ha+30OIII,40SII+60Ha", 0, 0, {0, 0, 10000, 0, 7000, 3000, 4000, 6000, 0, 0, 0, 0}},
    {"SHO:OHS 100OIII,40Ha+60OIII,40SII+60Ha", 0, 0, {0, 0, 10000, 0, 4000, 6000, 4000, 6000, 0, 0, 0, 0}},
    {"SHO:OHS 100OIII,50Ha+50OIII,50SII+50Ha", 0, 0, {0, 0, 10000, 0, 5000, 5000, 5000, 5000, 0, 0, 0, 0}},
    {"SHO:OHS 100OIII,30SII+30Ha+40OIII,60SII+40Ha", 0, 0, {0, 0, 10000, 3000, 3000, 4000, 6000, 4000, 0, 0, 0, 0}},
    {"SHO:OHS 85OIII+15Ha,100OIII,20SII+80Ha", 0, 0, {0, 1500, 8500, 0, 10000, 0, 2000, 8000, 0, 0, 0, 0}},
    {"SHO:OHS 100OIII,20Ha+80OIII,20SII+80Ha", 0, 0, {0, 0, 10000, 0, 2000, 8000, 2000, 8000, 0, 0, 0, 0}},
    {"SHO:OHS 100OIII,85OIII+15Ha,50SII+50Ha", 0, 0, {0, 0, 10000, 0, 1500, 8500, 5000, 5000, 0, 0, 0, 0}},
    {"SHO:HOS 70Ha+30OIII,100OIII,40SII+60Ha", 0, 0, {0, 7000, 3000, 0, 0, 10000, 4000, 6000, 0, 0, 0, 0}},
    {"SHO:HOS 40Ha+60OIII,100OIII,40SII+60Ha", 0, 0, {0, 4000, 6000, 0, 0, 10000, 4000, 6000, 0, 0, 0, 0}},
    {"SHO:HOS 50Ha+50OIII,100OIII,50SII+50Ha", 0, 0, {0, 5000, 5000, 0, 0, 10000, 5000, 5000, 0, 0, 0, 0}},
    {"SHO:HOS 30SII+30Ha+40OIII,100OIII,60SII+40Ha", 0, 0, {3000, 3000, 4000, 0, 0, 10000, 6000, 4000, 0, 0, 0, 0}},
    {"SHO:HOS 100OIII,85OIII+15Ha,20SII+80Ha", 0, 0, {0, 10000, 0, 0, 1500, 8500, 2000, 8000, 0, 0, 0, 0}},
    {"SHO:HOS 20Ha+80OIII,100OIII,20SII+80Ha", 0, 0, {0, 2000, 8000, 0, 0, 10000, 2000, 8000, 0, 0, 0, 0}},
    {"SHO:HOS 85OIII+15Ha,100OIII,50SII+50Ha", 0, 0, {0, 1500, 8500, 0, 0, 10000, 5000, 5000, 0, 0, 0, 0}},
    {"HOO Duoband 100R,50G+50B,50G+50B", 0, 0, {10000, 0, 0, 0, 5000, 5000, 0, 5000, 5000, 0, 0, 0}},
    {"HHO Duoband 100R,100R,50G+50B", 0, 0, {10000, 0, 0, 10000, 0, 0, 0, 5000, 5000, 0, 0, 0}},
    {"OOH Duoband 50G+50B,50G+50B,100R", 0, 0, {0, 5000, 5000, 0, 5000, 5000, 10000, 0, 0, 0, 0, 0}},
    {"OHH Duoband 50G+50B,100R,100R", 0, 0, {0, 5000, 5000, 10000, 0, 0, 10000, 0, 0, 0, 0, 0}},
    {"O(H+O)H Duoband 50G+50B,50R+25G+25B,100R", 0, 0, {0, 5000, 5000, 5000, 2500, 2500, 10000, 0, 0, 0, 0, 0}},
    {"H(H+O)O Duoband 100R,50R+25G+25B,50G+50B", 0, 0, {10000, 0, 0, 5000, 2500, 2500, 0, 5000, 5000, 0, 0, 0}},
    {"(H+O)HO Duoband 50R+25G+25B,100R,50G+50B", 0, 0, {5000, 2500, 2500, 10000, 0, 0, 0, 5000, 5000, 0, 0, 0}},
    {"OH(H+O) Duoband 50G+50B,100R,50R+25G+25B", 0, 0, {0, 5000, 5000, 10000, 0, 0, 5000, 2500, 2500, 0, 0, 0}},
    {"RGB:RBG", 0, 0, {10000, 0, 0, 0, 0, 10000, 0, 10000, 0, 0, 0, 0}},
    {"RGB:BGR", 0, 0, {0, 0, 10000, 0, 10000, 0, 10000, 0, 0, 0, 0, 0}},
    {"RGB:BRG", 0, 0, {0, 0, 10000, 10000, 0, 0, 0, 10000, 0, 0, 0, 0}},
    {"RGB:GBR", 0, 0, {0, 10000, 0, 0, 0, 10000, 10000, 0, 0, 0, 0, 0}},
    {"RGB:GRB", 0, 0, {0, 10000, 0, 10000, 0, 0, 0, 0, 10000, 0, 0, 0}},
    {"False Color: Solar", 0, 0, {70000, 0, 0, 0, 45000, 0, 0, 0, 10000, 0, 0, 0}},
};

// Shared by both lookups. The caller must pass a table together with its own row count, since that
// count is the only bound checked here. Returning a heap copy lets the receiver change the weights
// without touching the const table.
static OrbColor_MatrixEntry* CopyRow(const OrbColor_MatrixEntry* table, int32_t rows, int32_t n) {
  // The unsigned casts fold both range checks into one: n = -1 becomes 4294967295 and fails like
  // any number past the end. With 36 rows, 35 is the last accepted and 36 is refused.
  if (uint32_t(n) >= uint32_t(rows)) return nullptr;
  auto* copy = static_cast<OrbColor_MatrixEntry*>(std::malloc(sizeof(OrbColor_MatrixEntry)));
  // Null can therefore also mean that memory ran out, not just that the row was out of range.
  if (!copy) return nullptr;
  // The copy is shallow: name still points at the text the table row uses, so it must not be freed
  // through the copy, and it stays usable after the copy is gone.
  std::memcpy(copy, &table[n], sizeof *copy);
  return copy;
}

OrbColor_MatrixEntry* Application_Velmora_OrbColor_GetCameraXYZMatrixEntry(int32_t n) {
  return CopyRow(OrbColor_CameraXYZMatrices, kOrbColor_CameraRows, n);
}

// In row 1 the first three weights, 4000, 6000 and 0, make output red 0.4 R + 0.6 G. Weights need
// not sum to 10000: the last row, 35, scales red by 7.0 and green by 4.5, so results can exceed
// the input range.
OrbColor_MatrixEntry* Application_Velmora_OrbColor_GetUniversalRGBMatrixEntry(int32_t n) {
  return CopyRow(OrbColor_UniversalRGBMatrices, kOrbColor_PaletteRows, n);
}

// Pairs with the malloc in CopyRow, so delete must not be used instead. Null is accepted, so the
// result of a failed lookup can be passed unchecked.
void OrbColor_FreeMatrixEntry(OrbColor_MatrixEntry* entry) { std::free(entry); }

// Any nonzero value counts as set; tracking = 1 with bayer = 0 still selects the palette table.
bool OrbColor_UsesCameraTable(uint8_t tracking, uint8_t bayer) { return tracking && bayer; }

void Application_Velmora_OrbColor_GenerateMatricesList(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  TRELK_Object* sel = Application_Velmora_Tool_Find(root, TRELK_OBJECT_ID("FSCo"), TRELK_OBJECT_ID("SlS4"));
  // Leaving before the clear keeps the selector's present items when the state or a usable
  // selector is not there.
  if (!state || !sel || sel->type != TRELK_TYPE_SELECTOR || !sel->type_data) return;
  // Read once so that table and row count follow the same choice; 280 rows paired with the 36-row
  // palette would read far past its end.
  const bool camera = OrbColor_UsesCameraTable(state->bTracking, state->bBayerUnbalanced);
  const OrbColor_MatrixEntry* table = camera ? OrbColor_CameraXYZMatrices : OrbColor_UniversalRGBMatrices;
  const int32_t rows = camera ? kOrbColor_CameraRows : kOrbColor_PaletteRows;
  TRELK_Selector_Clear(root, sel);
  // Items go in by table order, so item i is row i, the number the matching lookup takes. The same
  // item number names a different matrix once the flags switch tables, so the list has to be
  // refilled then.
  for (int32_t i = 0; i < rows; ++i) TRELK_Selector_AddItem(root, sel, table[i].name);
  // Row 0 is the identity in both tables, so the freshly filled list shows the neutral choice
  // whichever table was used.
  TRELK_Selector_SetItem(root, sel, 0);
}

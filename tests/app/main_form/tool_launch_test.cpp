#include <chrono>
#include <cstring>
#include <thread>

#include "address_space_limit.h"
#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/startup/startup.h"
#include "app/tool/memory_check.h"
#include "app_fixture.h"
#include "host/kernel.h"
#include "host/mem.h"
#include "image/core/plane_cache.h"
#include "image/core/workers.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/button.h"

namespace {

struct ToolLaunch : apptest::ShellTest {
  ToolLaunch() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    Application_Velmora_MainForm_Init(root());
    kit.Run();
  }
  uint32_t ActiveId() { return root()->active_object ? root()->active_object->id : 0; }
  void PressCancel() {
    TRELK_Object* cancel = TRELK_Button_FindButtonWithLabel(root(), root()->active_object, "Cancel");
    ASSERT_NE(cancel, nullptr);
    auto* b = static_cast<TRELK_Button*>(cancel->type_data);
    b->handler(root(), cancel);
    kit.Run();
  }
};

// A launch zeroes every tool's sub-record and marks a fresh entry.
TEST_F(ToolLaunch, ZeroesTheToolAreaAndOpensWithoutAnImageOnlyLRGB) {
  std::memset(&state()->tools, 0x5A, sizeof state()->tools);
  state()->cropPersistent[0] = 7;
  Application_Velmora_LaunchTool(root(), Application_Velmora_OrbBin_Init, false);
  EXPECT_EQ(state()->tools.OrbExtract.maskReturnCode, 0);
  EXPECT_EQ(state()->tools.OrbLRGB.hLRGBRed, nullptr);
  EXPECT_EQ(state()->tools.bFreshEntry, 1);
  EXPECT_EQ(state()->cropPersistent[0], 7);
  EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("MFrm"));  // no image: bin does not open
  Application_Velmora_LaunchTool(root(), Application_Velmora_OrbLRGB_Init, true);
  kit.Run();
  EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("FSLR"));
  PressCancel();
  EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("MFrm"));
}

// The mask editor leaves with Cancel to the tool its return code names (an
// automatic-mask code would start the generator instead: 4 stands for the
// shrink tool); a code outside the table goes back to the main form.
TEST_F(ToolLaunch, MaskEditorCancelFollowsTheReturnCode) {
  struct Case {
    int32_t code;
    uint32_t form;
  } cases[] = {{0, TRELK_OBJECT_ID("MFrm")},
               // Deconvolution's return (12) needs an image and tracking data:
               // tests/app/tools/decon_form_test.cpp follows it.
               {4, TRELK_OBJECT_ID("FShr")},
               {16, TRELK_OBJECT_ID("Fm3D")},
               {99, TRELK_OBJECT_ID("MFrm")}};
  for (const Case& c : cases) {
    Application_Velmora_MainForm_Init(root());
    state()->tools.OrbExtract.maskReturnCode = c.code;
    Application_Velmora_OrbExtract_GotoTouchUpForm(root());
    kit.Run();
    EXPECT_EQ(ActiveId(), TRELK_OBJECT_ID("FSE2"));
    PressCancel();
    EXPECT_EQ(ActiveId(), c.form) << c.code;
    // A re-entered tool ends its entry with bFreshEntry set again.
    if (c.code != 0 && c.code != 99) {
      EXPECT_EQ(state()->tools.bFreshEntry, 1);
    }
  }
}

// What a closed tool leaves for later steps (the planes its runs freed) does
// not count against the next launch: under an address-space limit, after
// Contrast opened, ran and was cancelled, a launch's check sees the room
// there was before it opened.
TEST_F(ToolLaunch, AClosedToolLeavesTheNextLaunchTheRoomThereWas) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators hold freed blocks back from the address space";
#endif
  Velmora_VIB* image = Velmora_VIB_New(1200, 1000);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i)
    image->red[i] = image->green[i] = image->blue[i] = Velmora_VIB_Sample(i * 7919 % uint64_t(image->maxValue));
  Velmora_VIB_Free(state()->hImage);
  state()->hImage = image;
  state()->bReadyForNextUIThread = 1;
  // Opens Contrast, lets its first job end and cancels it: true when it
  // opened and closed.
  auto openRunAndCancel = [&] {
    Application_Velmora_LaunchTool(root(), Application_Velmora_OrbContrast_Init, true);
    for (int i = 0; i < 20000 && (HOST_Kernel_IsNonUIThreadRunning() || !state()->bReadyForNextUIThread); ++i) {
      Application_Velmora_JobCompletion(root());
      kit.Run();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const bool opened = ActiveId() == TRELK_OBJECT_ID("FmSC");
    PressCancel();
    return opened && ActiveId() == TRELK_OBJECT_ID("MFrm");
  };
  EXPECT_EXIT(
      {
        // A first round makes what stays for the process's life (the heaps
        // of the threads); then the room with nothing kept is the one to have
        // again. The passes run on the job's thread: no worker thread's
        // stack comes or goes between the measures.
        HOST_Mem_ShareHeaps();
        Velmora_VIB_Workers_OverrideCount(1);
        if (!openRunAndCancel()) std::_Exit(1);
        Velmora_PlaneCache_Clear();
        // Where the limit does not hold (under an emulator) there is nothing to see.
        if (!velmora_test::LimitAddressSpace(uint64_t(400) << 20) || HOST_Kernel_MemoryFits(uint64_t(1) << 30))
          std::_Exit(0);
        const uint64_t before = HOST_Kernel_GetFreeMemory();
        const bool closed = openRunAndCancel();
        // The room before the launch, less the workers' stacks (which the
        // check adds) and a little for what the kit and the heaps hold since.
        const uint64_t slack = uint64_t(8) << 20;
        const uint64_t stacks = Velmora_Tool_WorkerStackBytes();
        const uint64_t after = HOST_Kernel_GetFreeMemory();
        const bool fits =
            before > stacks + slack && Application_Velmora_Tool_MemoryFits(root(), before - stacks - slack);
        std::fprintf(stderr, "closed %d fits %d: %llu MiB before, %llu MiB after, %llu MiB at the check\n", closed,
                     fits, (unsigned long long)(before >> 20), (unsigned long long)(after >> 20),
                     (unsigned long long)(HOST_Kernel_GetFreeMemory() >> 20));
        std::_Exit(closed && fits ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

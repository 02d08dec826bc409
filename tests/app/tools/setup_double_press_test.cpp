// A double click on the Next button of a set-up form: both presses are in the
// queue before the first one runs. The first starts the set-up job behind the
// progress popup; the second finds its form no longer active and does
// nothing (it used to free what the running job reads and start a second one).
#include <cstdint>
#include <cstring>

#include "app/job/job.h"
#include "app_fixture.h"
#include "tools/frac/frac.h"
#include "tools/sharp/sharp.h"
#include "tools/wavelet/wavelet.h"
#include "ui/kit/event_queue.h"
#include "ui/kit/form.h"
#include "ui/layout/layout_loader.h"

namespace {

struct SetupPress : apptest::ShellTest {
  SetupPress() {
    TRELK_XMLLoader_LoadResource(root(), "Velmora_MainForm.xml", nullptr);
    TRELK_Form_SetActiveForm(root(), TRELK_Object_GetHandle(root(), root()->root_object, TRELK_OBJECT_ID("MFrm")));
    kit.Run();
  }
  TRELK_Object* Button(uint32_t form, uint32_t id) {
    TRELK_Object* f = TRELK_Object_GetHandle(root(), root()->root_object, form);
    return f ? TRELK_Object_GetHandle(root(), f, id) : nullptr;
  }
};

// Large enough that the job still runs when the test cancels it.
Velmora_VIB* SetupField() {
  Velmora_VIB* image = Velmora_VIB_New(1600, 1200);
  uint64_t s = 0x9E3779B97F4A7C15ull;
  for (Velmora_VIB_Sample* plane : {image->red, image->green, image->blue})
    for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      plane[i] = Velmora_VIB_Sample((s >> 33) % uint64_t(image->maxValue / 4));
    }
  return image;
}

TEST_F(SetupPress, ASecondQueuedNextStartsNothing) {
  typedef int (*Handler)(TRELK_Root*, TRELK_Object*);
  struct Case {
    const char* name;
    void (*setup)(TRELK_Root*);
    uint32_t form;
    Handler handler;
  };
  const Case cases[] = {
      {"sharp", Application_Velmora_OrbSharp_Setup, TRELK_OBJECT_ID("FSWs"),
       Application_Velmora_OrbSharp_SetupButtonHandler},
      {"wavelet", Application_Velmora_OrbWavelet_Setup, TRELK_OBJECT_ID("FSW2"),
       Application_Velmora_OrbWavelet_SetupButtonHandler},
      {"fractal flux", Application_Velmora_OrbFrac_Setup, TRELK_OBJECT_ID("FSFF"),
       Application_Velmora_OrbFrac_SetupButtonHandler},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnterTool(SetupField(), nullptr, c.setup);
    TRELK_Object* next = Button(c.form, TRELK_OBJECT_ID("BtGo"));
    ASSERT_NE(next, nullptr);
    const uint32_t started = Application_Velmora_JobsStarted();
    for (int press = 0; press < 2; ++press) {
      TRELK_Event e = TRELK_Event_Make(next, TRELK_MODE_DOWN, TRELK_EVENT_BUTTONPRESS);
      e.data.object = reinterpret_cast<void*>(c.handler);
      TRELK_Event_Enqueue(root(), &e);
    }
    kit.Run();
    EXPECT_EQ(Application_Velmora_JobsStarted() - started, 1u);
    // The popup's Cancel: back on the set-up form, whose own Cancel leaves the tool.
    HOST_Kernel_Mutex_Lock();
    state()->bCancelRequested = 1;
    state()->bCancelSeen = 1;
    HOST_Kernel_Mutex_Unlock();
    Settle();
    TRELK_Object* cancel = Button(c.form, TRELK_OBJECT_ID("BtCl"));
    ASSERT_NE(cancel, nullptr);
    ASSERT_TRUE(TRELK_Form_GetActiveForm(root()) == TRELK_Object_GetHandle(root(), root()->root_object, c.form));
    c.handler(root(), cancel);
    Settle();
  }
}

}  // namespace

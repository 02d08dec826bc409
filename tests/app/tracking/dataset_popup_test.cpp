// The dataset question and its follow-up popups in a headless kit: which
// variant opens, which captions it offers, and what "I'm not sure" and the
// non-linear answers open next.
#include <gtest/gtest.h>

#include <string>

#include "app/tracking/dataset.h"
#include "app_fixture.h"
#include "ui/kit/form.h"
#include "ui/widgets/button.h"

namespace {

struct dataset_popups : apptest::ShellTest {
  apptest::InTempFolder folder;
  // The title of the active popup.
  std::string Active() {
    TRELK_Form* form = root()->active_object ? TRELK_Form_GetRecord(root(), root()->active_object) : nullptr;
    return form && form->title ? form->title : "";
  }
  bool Offers(const char* caption) {
    return TRELK_Button_FindButtonWithLabel(root(), root()->active_object, caption) != nullptr;
  }
};

}  // namespace

TEST_F(dataset_popups, MonoAndColourVariants) {
  state()->bMono = 1;
  Application_Velmora_DoLinearQuestionPopup(root());
  EXPECT_EQ(Active(), "Type of dataset?");
  EXPECT_TRUE(Offers("Linear"));
  EXPECT_TRUE(Offers("Non-linear sRGB source"));
  EXPECT_TRUE(Offers("I'm not sure"));
  EXPECT_FALSE(Offers("Linear, from OSC/DSLR with Bayer matrix and not white balanced"));

  state()->bMono = 0;
  Application_Velmora_DoLinearQuestionPopup(root());
  EXPECT_EQ(Active(), "Type of dataset?");
  EXPECT_TRUE(Offers("Linear, from OSC/DSLR with Bayer matrix and not white balanced"));
  EXPECT_TRUE(Offers("I'm not sure"));
}

// "I'm not sure" asks again and puts the help on top; the non-linear answers
// open the sRGB question, which starts nothing until it is answered.
TEST_F(dataset_popups, NotSureAndNonLinearAnswers) {
  state()->bMono = 1;
  Application_Velmora_TrackingActivateOnLoadPopupHandlerBW(root(), 2);
  EXPECT_EQ(Active(), "How can I tell if my OSC/DSLR data is linear and unstretched?");
  EXPECT_TRUE(Offers("OK"));

  state()->bBayerUnbalanced = 1;
  Application_Velmora_TrackingActivateOnLoadPopupHandlerBW(root(), 1);
  EXPECT_EQ(Active(), "Reverse sRGB stretch?");
  EXPECT_TRUE(Offers("Attempt to reverse stretch, activate Tracking"));
  EXPECT_TRUE(Offers("Don't activate Tracking"));
  EXPECT_EQ(state()->bBayerUnbalanced, 0);

  state()->bMono = 0;
  state()->bBayerUnbalanced = 1;
  state()->sharedFilterLevel = 5.0f;
  Application_Velmora_TrackingActivateOnLoadPopupHandlerNoOSCDSLROption(root(), 1);
  EXPECT_EQ(Active(), "Reverse sRGB stretch?");
  EXPECT_EQ(state()->bTracking, 0);
  EXPECT_EQ(state()->bBayerUnbalanced, 1) << "the colour handler's non-linear answer leaves it";
  EXPECT_EQ(state()->sharedFilterLevel, 1.0f);
  EXPECT_EQ(apptest::ReadFile("Velmora.log"),
            "Type of Data: Modified and not linear\nType of Data: Non-linear sRGB source\n");
}

TEST_F(dataset_popups, RestoreAndNoiseGrainPopups) {
  Application_Velmora_RestorePopup(root());
  EXPECT_EQ(Active(), "Restore");
  for (const char* caption :
       {"Original", "Linear, Wiped", "Linear, Wiped, Deconvolved", "Globally stretched, Wiped, Deconvolved", "Cancel"})
    EXPECT_TRUE(Offers(caption)) << caption;
  Application_Velmora_StopTrackingPopup(root());
  EXPECT_EQ(Active(), "Noise grain reduction");
  for (const char* caption : {"Grain removal", "Grain equalization", "No noise reduction", "Cancel"})
    EXPECT_TRUE(Offers(caption)) << caption;
}

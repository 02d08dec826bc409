/*
 * Checks the text that the log calls append to Velmora.log, by reading the file back. The fixture
 * loads small forms from XML strings, and a form's parameter block is then built from controls and
 * labels paired by the last character of their IDs. The last test needs no form: it covers the
 * banner, the image size line, appending and a symbolic link in the log's place.
 */
#include <string>

#include "app/log/log.h"
#include "app_fixture.h"
#include "ui/layout/layout_loader.h"
#include "ui/widgets/level_setter.h"

namespace {

struct LogTest : apptest::ShellTest {
  // The log is opened by a relative name, so this folder has to last as long as the test.
  apptest::InTempFolder folder;
  void Load(const std::string& layout) {
    TRELK_XMLLoader_LoadBytes(root(), "test", reinterpret_cast<const uint8_t*>(layout.data()), uint32_t(layout.size()),
                              nullptr);
    kit.Run();
  }
  std::string Log() { return apptest::ReadFile("Velmora.log"); }
};

// Gaps in the numbering are skipped, selectors come before level setters, and
// a missing label or control reads UNKNOWN.
TEST_F(LogTest, ParameterBlockOfAForm) {
  // The last ID character counts up from '0', so "LvS:" is number 10, as ':' follows '9'. LvS7 is
  // laid out before LvS1, yet the block lists 1 first: order comes from the number, not the
  // layout.
  Load(
      "<FORM ID=\"FTst\">"
      "<LAYOUT><LABEL ID=\"LbTi\" Text=\"Test Tool\"></LABEL></LAYOUT>"
      "<LAYOUT><LEVELSETTER ID=\"LvS7\"></LEVELSETTER></LAYOUT>"
      "<LAYOUT><LABEL ID=\"LbL7\" Text=\"Seventh\"></LABEL></LAYOUT>"
      "<LAYOUT><LEVELSETTER ID=\"LvS1\"></LEVELSETTER></LAYOUT>"
      "<LAYOUT><LABEL ID=\"LbL3\" Text=\"Label only\"></LABEL></LAYOUT>"
      "<LAYOUT><LEVELSETTER ID=\"LvS:\"></LEVELSETTER></LAYOUT>"
      "<LAYOUT><SELECTOR ID=\"SlS0\" Item=\"First\" Item=\"Second\"></SELECTOR></LAYOUT>"
      "<LAYOUT><LABEL ID=\"LbS0\" Text=\"Mode\"></LABEL></LAYOUT>"
      "</FORM>");
  auto* root_object = root()->root_object;
  TRELK_LevelSetter_SetLabel(root(), TRELK_Object_GetHandle(root(), root_object, TRELK_OBJECT_ID("LvS1")),
                             "1.5 pixels");
  TRELK_LevelSetter_SetLabel(root(), TRELK_Object_GetHandle(root(), root_object, TRELK_OBJECT_ID("LvS7")), "Off");
  TRELK_LevelSetter_SetLabel(root(), TRELK_Object_GetHandle(root(), root_object, TRELK_OBJECT_ID("LvS:")), "7");
  Application_Velmora_Log_LogParameters(root(), TRELK_OBJECT_ID("FTst"));
  EXPECT_EQ(Log(),
            "--- Test Tool\n"
            "Parameter [Mode] set to [First]\n"
            "Parameter [UNKNOWN] set to [1.5 pixels]\n"
            "Parameter [Label only] set to [UNKNOWN]\n"
            "Parameter [Seventh] set to [Off]\n"
            "Parameter [UNKNOWN] set to [7]\n");
}

TEST_F(LogTest, NothingForTheMainFormMissingFormsAndNulls) {
  Load(
      "<FORM ID=\"MFrm\"><LAYOUT><LABEL ID=\"LbTi\" Text=\"Main\"></LABEL></LAYOUT></FORM>"
      "<FORM ID=\"FNoT\"><LAYOUT><LEVELSETTER ID=\"LvS2\"></LEVELSETTER></LAYOUT></FORM>");
  Application_Velmora_Log_LogParameters(root(), TRELK_OBJECT_ID("MFrm"));
  Application_Velmora_Log_LogParameters(root(), TRELK_OBJECT_ID("None"));
  Application_Velmora_Log_LogToFile(nullptr);
  Application_Velmora_Log_ImageSize(nullptr);
  EXPECT_EQ(Log(), "");
  // A form without a title still gets its "--- " line.
  Application_Velmora_Log_LogParameters(root(), TRELK_OBJECT_ID("FNoT"));
  // Five characters are the three dashes, the space and the line end; whatever follows is not
  // compared.
  EXPECT_EQ(Log().substr(0, 5), "--- \n");
}

TEST(Log, BannerAndAppendOnlyAndNoLinkFollowed) {
  apptest::InTempFolder folder;
  Velmora_VIB* image = Velmora_VIB_New(4000, 3000);
  Application_Velmora_Log_LogToFile("first\n");
  Application_Velmora_Log_Banner();
  Application_Velmora_Log_ImageSize(image);
  Velmora_VIB_Free(image);
  std::string log = apptest::ReadFile("Velmora.log");
  std::string dashes(59, '-');
  // 6 characters of "first\n", 1 for the empty line, then 59 dashes and their line end make 60.
  EXPECT_EQ(log.substr(0, 6 + 1 + 60), "first\n\n" + dashes + "\n");
  EXPECT_NE(log.find("\nVelmora 1.7.436alpha\n"), std::string::npos);
  // Searching for both lines as one string also proves that the size comes directly after the
  // banner's closing dashes.
  EXPECT_NE(log.find("\n" + dashes + "\nImage size is 4000 x 3000\n"), std::string::npos);

  // A link named like the log is not followed: the target stays untouched.
  std::filesystem::remove("Velmora.log");
  { std::ofstream("target.txt") << "kept"; }
  // Creating the link throws if the name exists, hence the removal of the earlier log first.
  std::filesystem::create_symlink("target.txt", "Velmora.log");
  Application_Velmora_Log_LogToFile("dropped\n");
  EXPECT_EQ(apptest::ReadFile("target.txt"), "kept");
}

}  // namespace

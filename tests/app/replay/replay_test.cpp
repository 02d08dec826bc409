#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "app/job/job.h"
#include "app/log/log.h"
#include "app/replay/replay.h"
#include "app_fixture.h"
#include "host/data_folder.h"
#include "ui/popups/popup.h"

namespace {

TEST(ReplayMouse, StrictParse) {
  struct Case {
    const char* text;
    bool ok;
    int32_t x, y, n;
  } cases[] = {
      {"100,200,0", true, 100, 200, 1},
      {"100,200,3", true, 100, 200, 3},
      {"100,200,10000", true, 100, 200, 8192},
      {"100,200,1\n", true, 100, 200, 1},
      {"-5,+7,2", true, -5, 7, 2},
      {"100,200", false, 0, 0, 0},
      {"100", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"a,b,c", false, 0, 0, 0},
      {"1,2,3,4", false, 0, 0, 0},
      {"1,2,3x", false, 0, 0, 0},
      {"1, 2,3", false, 0, 0, 0},
      {"99999999999,1,1", false, 0, 0, 0},
      {"1,2,-1", false, 0, 0, 0},
      {"40000,1,1", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Velmora_ReplayClicks clicks{};
    EXPECT_EQ(Application_Velmora_VMReplay_ParseMouse(c.text, uint32_t(std::strlen(c.text)), &clicks), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ((std::tuple{clicks.x, clicks.y, clicks.count}), (std::tuple{c.x, c.y, c.n})) << c.text;
    }
  }
}

TEST(ReplayFiles, KeyAndMouseAreConsumed) {
  apptest::InTempFolder folder;
  uint8_t key = 0;
  EXPECT_FALSE(Application_Velmora_VMReplay_GetKey(&key));
  { std::ofstream("vmreplay_key") << "xyz"; }
  EXPECT_TRUE(Application_Velmora_VMReplay_GetKey(&key));
  EXPECT_EQ(key, 'x');
  EXPECT_FALSE(std::filesystem::exists("vmreplay_key"));
  { std::ofstream("vmreplay_key"); }
  EXPECT_FALSE(Application_Velmora_VMReplay_GetKey(&key));
  EXPECT_FALSE(std::filesystem::exists("vmreplay_key"));

  char* text = nullptr;
  uint32_t length = 0;
  { std::ofstream("vmreplay_mouse") << "1,2,3"; }
  Application_Velmora_VMReplay_GetMouse(&text, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "1,2,3");
  EXPECT_EQ(length, 5u);
  std::free(text);
  EXPECT_FALSE(std::filesystem::exists("vmreplay_mouse"));

  // Over the 4 KiB cap: deleted unread. A link: deleted, its target untouched.
  { std::ofstream("vmreplay_mouse") << std::string(5000, '1'); }
  Application_Velmora_VMReplay_GetMouse(&text, &length);
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(std::filesystem::exists("vmreplay_mouse"));
  { std::ofstream("target") << "1,2,3"; }
  std::filesystem::create_symlink("target", "vmreplay_mouse");
  Application_Velmora_VMReplay_GetMouse(&text, &length);
  EXPECT_EQ(text, nullptr);
  EXPECT_TRUE(std::filesystem::exists("target"));
}

// With a data folder set (the macOS bundle's), the replay files, markers and
// the log are there, not in the working directory.
TEST(ReplayFiles, LiveInTheDataFolderWhateverTheWorkingDirectory) {
  apptest::InTempFolder work;
  const std::filesystem::path data = std::filesystem::path(work.dir) / "data";
  std::filesystem::create_directory(data);
  std::filesystem::create_directory("elsewhere");
  std::filesystem::current_path("elsewhere");
  HOST_DataFolder_Set(data.c_str());
  { std::ofstream(data / "vmreplay"); }
  { std::ofstream(data / "vmreplay_key") << "k"; }
  uint8_t key = 0;
  EXPECT_TRUE(Application_Velmora_VMReplay());
  EXPECT_TRUE(Application_Velmora_VMReplay_GetKey(&key));
  EXPECT_EQ(key, 'k');
  EXPECT_FALSE(std::filesystem::exists(data / "vmreplay_key"));
  Application_Velmora_Log_LogToFile("a line\n");
  HOST_DataFolder_Set(nullptr);
  EXPECT_TRUE(std::filesystem::exists(data / "Velmora.log"));
  EXPECT_FALSE(std::filesystem::exists("Velmora.log"));
  EXPECT_FALSE(Application_Velmora_VMReplay());
}

using ReplayStatus = apptest::ShellTest;

// Declared after the test's folder: every status handed over is in the file
// before the folder goes.
struct StatusWrittenAtEnd {
  ~StatusWrittenAtEnd() { Application_Velmora_VMReplay_FlushStatus(); }
};

TEST_F(ReplayStatus, FieldsAndTheTwoTickReadyRule) {
  apptest::InTempFolder folder;
  const StatusWrittenAtEnd written;
  char text[160];
  state()->bReadyForNextUIThread = 0;
  Application_Velmora_VMReplay_StatusText(root(), text, sizeof text);
  // No active form: "0000" and kind 0; the sizes of the 640 x 480 screen; then
  // the tick gap, the completed and the started job counts.
  EXPECT_EQ(std::string(text).substr(0, 23), "0000,0,0,640,480,18,18,");
  EXPECT_EQ(std::string(text).substr(std::string(text).rfind(',') + 1),
            std::to_string(Application_Velmora_JobsStarted()));
  state()->bReadyForNextUIThread = 1;
  Application_Velmora_VMReplay_StatusText(root(), text, sizeof text);
  EXPECT_EQ(std::string(text).substr(0, 9), "0000,0,0,");
  Application_Velmora_VMReplay_SetStatus(root());
  Application_Velmora_VMReplay_FlushStatus();
  EXPECT_EQ(apptest::ReadFile("vmreplay_status").substr(0, 9), "0000,0,1,");

  TRELK_Form_Popup(root(), "Question", "Text", 1, nullptr, 2, "Yes", "No");
  Application_Velmora_VMReplay_StatusText(root(), text, sizeof text);
  EXPECT_EQ(std::string(text).substr(0, 9), "Ques,2,1,");
}

// The status is handed to a writer of its own: many statuses in a row leave
// the newest one whole in the file and no temporary file behind.
TEST_F(ReplayStatus, TheNewestStatusHandedOverIsTheOneWritten) {
  apptest::InTempFolder folder;
  const StatusWrittenAtEnd written;
  state()->bReadyForNextUIThread = 0;
  for (int i = 0; i < 200; ++i) Application_Velmora_VMReplay_SetStatus(root());
  TRELK_Form_Popup(root(), "Question", "Text", 1, nullptr, 2, "Yes", "No");
  Application_Velmora_VMReplay_SetStatus(root());
  Application_Velmora_VMReplay_FlushStatus();
  const std::string text = apptest::ReadFile("vmreplay_status");
  EXPECT_EQ(text.substr(0, 9), "Ques,2,0,");
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), 9) << text;
  EXPECT_FALSE(std::filesystem::exists("vmreplay_status.new"));
}

// The two fields before the last: the longest gap between ticks since the
// last input, and the jobs completed (a tick without a job after one with a
// job).
TEST_F(ReplayStatus, LongestTickGapAndCompletedJobs) {
  apptest::InTempFolder folder;
  const StatusWrittenAtEnd written;
  const auto fields = [this] {
    char text[160];
    Application_Velmora_VMReplay_StatusText(root(), text, sizeof text);
    std::string t(text);
    t.resize(t.rfind(','));
    const size_t jobs = t.rfind(','), gap = t.rfind(',', jobs - 1);
    return std::pair<long long, long long>(std::stoll(t.substr(gap + 1, jobs - gap - 1)),
                                           std::stoll(t.substr(jobs + 1)));
  };
  const auto now = [] {
    return int64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
  state()->bReadyForNextUIThread = 1;
  Application_Velmora_VMReplay_CountTick(root(), now() - 5000);  // a long gap before the input
  { std::ofstream("vmreplay_key") << "q"; }
  Application_Velmora_VMReplay_Tick(root());  // the key starts a new window
  const long long jobs = fields().second;
  EXPECT_EQ(fields().first, 0);
  const int64_t t = now() + 100;
  Application_Velmora_VMReplay_CountTick(root(), t);
  state()->bReadyForNextUIThread = 0;  // a job runs
  Application_Velmora_VMReplay_CountTick(root(), t + 20);
  Application_Velmora_VMReplay_CountTick(root(), t + 320);
  EXPECT_EQ(fields().second, jobs);
  state()->bReadyForNextUIThread = 1;  // its completion came
  Application_Velmora_VMReplay_CountTick(root(), t + 340);
  EXPECT_EQ(fields(), std::make_pair(300LL, jobs + 1));
  // Time the loop thread spent waiting for a processor is not the program's:
  // 400 ms between ticks of which 350 ms in the run queue count as 50.
  { std::ofstream("vmreplay_key") << "q"; }
  Application_Velmora_VMReplay_Tick(root());
  Application_Velmora_VMReplay_CountTick(root(), t + 1000, 100000);  // all of it waited
  EXPECT_EQ(fields().first, 0);
  Application_Velmora_VMReplay_CountTick(root(), t + 1400, 100350);
  EXPECT_EQ(fields().first, 50);
  Application_Velmora_VMReplay_CountTick(root(), t + 1600, 100350);
  EXPECT_EQ(fields().first, 200);
}

TEST_F(ReplayStatus, ClicksPressThePrimaryButtonAndFitTheQueue) {
  apptest::InTempFolder folder;
  const StatusWrittenAtEnd written;
  state()->bReadyForNextUIThread = 1;
  { std::ofstream("vmreplay_mouse") << "100,200,10000"; }
  Application_Velmora_VMReplay_Tick(root());
  uint32_t pending = root()->queue->pending;
  EXPECT_GT(pending, 2u);
  EXPECT_LT(pending, TRELK_EVENT_QUEUE_SIZE - 2);
  TRELK_Event* down = TRELK_Event_Pending(root(), 0);
  EXPECT_EQ(down->type, TRELK_EVENT_PENDOWN);
  EXPECT_EQ(down->data.pen[2], 1);
  EXPECT_EQ(TRELK_Event_Pending(root(), 1)->type, TRELK_EVENT_PENUP);
  kit.Run();
}

}  // namespace

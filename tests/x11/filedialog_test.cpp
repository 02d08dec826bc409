// The "filedialog" and "os" drivers with stub programs first on PATH: what
// zenity, wmctrl, which, xmessage and xdg-open receive, and what the driver
// keeps of their answers.
#include <cstdio>

#include "x11_harness.h"

using namespace x11test;

namespace {

// Drives the file dialog and URL calls against stub programs and compares the exact arguments
// those stubs logged with the name and canceled flag the driver then reports. A test first writes
// the stub's reply and exit status, then calls the driver, then reads the state back through the
// two small query helpers. The stored name lives in the driver and carries over from one call to
// the next, so several tests begin with a successful open to give it a known value. Logs build up
// as well, and are removed wherever a later count must cover one call only.
char* Name() {
  char* name = nullptr;
  HOST_Driver_Do("filedialog", "FileDialog_FileGetName", &name);
  return name;
}

// Starts at 7, which is neither answer, so a driver that leaves the flag untouched fails a
// comparison with 0 as well as with 1.
int Canceled() {
  uint8_t canceled = 7;
  HOST_Driver_Do("filedialog", "FileDialog_FileGetDialogCanceled", &canceled);
  return canceled;
}

struct DialogTest : KernelTest {
  Stubs* stubs = nullptr;
  std::string folder;
  void SetUp() override {
    KernelTest::SetUp();
    // GoogleTest runs TearDown even after a skipped or failed SetUp; stubs is then still null and
    // folder empty, and TearDown copes with both.
    if (IsSkipped() || HasFatalFailure()) return;
    stubs = new Stubs;
    stubs->SetPresent("zenity", true);
    stubs->SetPresent("wmctrl", true);
    folder = MakeTempDir();
  }
  void TearDown() override {
    delete stubs;
    if (!folder.empty()) RunProgram({"rm", "-rf", folder});
    KernelTest::TearDown();
  }
  // A file that exists, so that an open dialog's answer is accepted.
  std::string Existing(const std::string& name) {
    std::string path = folder + "/" + name;
    WriteFile(path, "x");
    return path;
  }
  // The reply ends in a newline, so an empty path still sends one empty line. A nonzero status
  // stands for a dialog that was not accepted.
  void Answer(const std::string& path, int status = 0) {
    stubs->Write("zenity.reply", path + "\n");
    stubs->Write("zenity.status", std::to_string(status));
  }
  // The stub dialog stays open until wmctrl has been called `times` times (at
  // most 30 s), as a real one stays up until it is answered: a stub that
  // answers at once may end before the first attempt to raise it.
  void StayOpenUntilRaised(int times) {
    // The wait counts the letter E in wmctrl.log, so it relies on each call logging exactly one; a
    // log that does not exist yet counts as 0. 600 rounds of 0.05 s make the 30 s limit. The loop
    // goes in below the script's first line, which has to stay first to name the interpreter.
    std::string script = ReadFile(stubs->dir + "/zenity");
    script.insert(script.find('\n') + 1,
                  "i=0\n"
                  "while [ $i -lt 600 ] && [ \"$(tr -cd E < '" +
                      stubs->dir + "/wmctrl.log' 2>/dev/null | wc -c)\" -lt " + std::to_string(times) +
                      " ]; do\n"
                      "  sleep 0.05; i=$((i+1))\n"
                      "done\n");
    WriteFile(stubs->dir + "/zenity", script);
  }
};

}  // namespace

TEST_F(DialogTest, OpenStoresTheChosenPathAndPassesTheWindowInTheEnvironment) {
  EXPECT_EQ(Name(), nullptr);
  HOST_Driver_Do("filedialog", "FileDialog_FileSetName", const_cast<char*>("ignored.tif"));
  EXPECT_EQ(Name(), nullptr) << "a name is only replaced once a dialog has returned one";

  std::string chosen = Existing("M 31 \"core\" $HOME & more.fits");
  Answer(chosen);
  StayOpenUntilRaised(1);
  HOST_Driver_Do("filedialog", "FileDialog_FileOpen", nullptr);
  EXPECT_EQ(Canceled(), 0);
  ASSERT_NE(Name(), nullptr);
  EXPECT_EQ(std::string(Name()), chosen);

  auto calls = stubs->Calls("zenity");
  ASSERT_EQ(calls.size(), 1u);
  // No name is stored yet, so no --filename argument is expected.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"--file-selection", "--title=Open"}));
  EXPECT_EQ(stubs->Read("zenity.windowid"), std::to_string(VelmoraWindow()));
  auto raised = stubs->Calls("wmctrl");
  // The number of calls depends on timing, so only the first one is compared.
  ASSERT_GE(raised.size(), 1u);
  EXPECT_EQ(raised[0], (std::vector<std::string>{"-F", "-a", "Open", "-b", "add,above"}));
}

TEST_F(DialogTest, TheStoredNameReachesZenityUnchangedWhateverItHolds) {
  // A first successful open is needed because a name set before any dialog has returned one is
  // ignored.
  std::string first = Existing("first.fits");
  Answer(first);
  HOST_Driver_Do("filedialog", "FileDialog_FileOpen", nullptr);
  ASSERT_EQ(Canceled(), 0);

  const std::vector<std::string> names = {
      "/tmp/with space/and 'single' quotes.tif",
      "/tmp/\"double\" $PATH `date` ; rm -rf x & y | z.tif",
      "/tmp/ünïcødé\\back\\slash*?[].png",
      "-starts-with-a-dash.jpg",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Clears the log so that the count of one below covers this round alone.
    RunProgram({"rm", "-f", stubs->dir + "/zenity.log"});
    HOST_Driver_Do("filedialog", "FileDialog_FileSetName", const_cast<char*>(name.c_str()));
    EXPECT_EQ(std::string(Name()), name);
    // The reference points into the vector, so the subtraction gives the index: the files run from
    // "out 0.tif" to "out 3.tif", and none of them is created.
    std::string saved = folder + "/out " + std::to_string(&name - names.data()) + ".tif";
    Answer(saved);
    HOST_Driver_Do("filedialog", "FileDialog_FileSave", nullptr);
    auto calls = stubs->Calls("zenity");
    ASSERT_EQ(calls.size(), 1u);
    // Name and option travel as a single argument, so quotes and spaces need no escaping and the
    // name with a leading dash cannot be read as an option.
    EXPECT_EQ(calls[0], (std::vector<std::string>{"--file-selection", "--save", "--filename=" + name, "--title=Save"}));
    EXPECT_EQ(Canceled(), 0);
    EXPECT_EQ(std::string(Name()), saved) << "a save answer need not exist";
  }
}

TEST_F(DialogTest, ACanceledAnswerKeepsTheOldNameAMissingFileIsAnAnswer) {
  std::string first = Existing("kept.fits");
  Answer(first);
  HOST_Driver_Do("filedialog", "FileDialog_FileOpen", nullptr);
  ASSERT_EQ(Canceled(), 0);

  struct Case {
    const char* what;
    std::string reply;
    int status;
    bool save;
  };
  // The second case names a file that exists, so only the status of 1 can make it a cancel. The
  // third has status 0, so only the empty line can.
  const std::vector<Case> cases = {
      {"cancel button", "", 1, false},
      {"dialog closed with an answer", Existing("other.fits"), 1, false},
      {"empty answer", "", 0, true},
      {"error status on save", folder + "/new.tif", 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer(c.reply, c.status);
    HOST_Driver_Do("filedialog", c.save ? "FileDialog_FileSave" : "FileDialog_FileOpen", nullptr);
    EXPECT_EQ(Canceled(), 1);
    EXPECT_EQ(std::string(Name()), first);
  }
  // An open answer need not exist: the open flow reads the file and reports
  // when it cannot.
  const std::string missing = folder + "/missing.fits";
  Answer(missing);
  HOST_Driver_Do("filedialog", "FileDialog_FileOpen", nullptr);
  EXPECT_EQ(Canceled(), 0);
  EXPECT_EQ(std::string(Name()), missing);
}

TEST_F(DialogTest, TheLastLineOfZenitysOutputIsThePath) {
  std::string chosen = Existing("last line.fits");
  // Two lines with status 0: taking the first line, or the whole output, would give a wrong name.
  stubs->Write("zenity.reply", "Gtk-Message: noise on standard output\n" + chosen + "\n");
  HOST_Driver_Do("filedialog", "FileDialog_FileOpen", nullptr);
  EXPECT_EQ(Canceled(), 0);
  EXPECT_EQ(std::string(Name()), chosen);
}

TEST_F(DialogTest, WithoutWmctrlTheDialogStillWorks) {
  stubs->SetPresent("wmctrl", false);
  std::string chosen = Existing("no wmctrl.fits");
  Answer(chosen);
  HOST_Driver_Do("filedialog", "FileDialog_FileOpen", nullptr);
  EXPECT_EQ(Canceled(), 0);
  EXPECT_EQ(std::string(Name()), chosen);
  EXPECT_TRUE(stubs->Calls("wmctrl").empty());
}

TEST_F(DialogTest, WmctrlIsRetriedUntilItFindsTheDialog) {
  // Every wmctrl call now reports failure, which keeps the driver trying while the dialog stays
  // open for three calls.
  stubs->Write("wmctrl.status", "1");
  // zenity stays open for a while, then answers.
  stubs->Write("zenity.status", "0");
  std::string chosen = Existing("slow.fits");
  Stubs& s = *stubs;
  WriteFile(s.dir + "/zenity.reply", chosen + "\n");
  StayOpenUntilRaised(3);
  auto start = std::chrono::steady_clock::now();
  HOST_Driver_Do("filedialog", "FileDialog_FileOpen", nullptr);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(Canceled(), 0);
  size_t attempts = s.Calls("wmctrl").size();
  EXPECT_GE(attempts, 3u);
  // Only the gaps between attempts count: three attempts need at least 0.2 s. There is no upper
  // bound, as a loaded machine may be slower.
  EXPECT_GE(seconds, 0.1 * static_cast<double>(attempts - 1)) << "attempts are 100 ms apart";
}

TEST_F(DialogTest, MissingZenityGivesAMessageAndACanceledDialogNotAnExit) {
  std::string first = Existing("before.fits");
  Answer(first);
  HOST_Driver_Do("filedialog", "FileDialog_FileOpen", nullptr);
  ASSERT_EQ(Canceled(), 0);
  // Forgets the successful open, so that the empty log checked below proves zenity was not started
  // again.
  RunProgram({"rm", "-f", stubs->dir + "/zenity.log"});

  stubs->SetPresent("zenity", false);
  for (const char* method : {"FileDialog_FileOpen", "FileDialog_FileSave"}) {
    HOST_Driver_Do("filedialog", method, nullptr);
    EXPECT_EQ(Canceled(), 1);
    EXPECT_EQ(std::string(Name()), first);
  }
  EXPECT_TRUE(stubs->Calls("zenity").empty());
  auto shown = stubs->Calls("xmessage");
  // One message for each of the two methods; the text is the last argument of the call.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].back(),
            "HOST MULTIPLATFORM MESSAGE: \n\nFile dialog functionality requires packages zenity and wmctrl.");
  auto probes = stubs->Calls("which");
  ASSERT_GE(probes.size(), 2u);
  // The log of which was not cleared, so these are the first two probes of the whole test, zenity
  // before wmctrl.
  EXPECT_EQ(probes[0], (std::vector<std::string>{"zenity"}));
  EXPECT_EQ(probes[1], (std::vector<std::string>{"wmctrl"}));
}

TEST_F(DialogTest, TheDialogRunsAsTheBackgroundJobWhileTheLoopGoesOn) {
  std::string chosen = Existing("job.fits");
  Answer(chosen);
  ASSERT_TRUE(PumpUntil([](auto& e) { return e.size() >= 2; }));
  // The driver call blocks until the dialog has answered, so it runs off this thread while the
  // loop below keeps pumping and polls for the end of the job.
  HOST_Kernel_NonUIThread_Do([](void*) { HOST_Driver_Do("filedialog", "FileDialog_FileOpen", nullptr); }, nullptr);
  bool finished = false;
  ASSERT_TRUE(PumpUntil([&](auto&) { return finished = HOST_Kernel_IsNonUIThreadFinished() != 0; }));
  EXPECT_EQ(Canceled(), 0);
  EXPECT_EQ(std::string(Name()), chosen);
}

TEST_F(DialogTest, AUrlReachesXdgOpenAsOneUnchangedArgument) {
  const std::vector<std::string> urls = {
      "https://example.org/help?topic=stretch&lang=en;x=1",
      "https://example.org/a b/$(id)/`id`/'q'/\"dq\"",
  };
  for (const std::string& url : urls) {
    RunProgram({"rm", "-f", stubs->dir + "/xdg-open.log"});
    HOST_Driver_Do("os", "OS_ShowURL", const_cast<char*>(url.c_str()));
    auto calls = stubs->Calls("xdg-open");
    ASSERT_EQ(calls.size(), 1u);
    // A shell in between would split the URL at ; and & or run the text in $(id) and the
    // backquotes; one equal argument shows that nothing did.
    EXPECT_EQ(calls[0], (std::vector<std::string>{url}));
  }
  // Without any xdg-open the call returns 0 and nothing else runs: no
  // message, no dialog, no other opener.
  RunProgram({"rm", "-f", stubs->dir + "/xdg-open", stubs->dir + "/xdg-open.log"});
  for (const char* present : {"zenity", "wmctrl", "xmessage", "xdg-open"}) stubs->SetPresent(present, true);
  std::string path = getenv("PATH");
  // PATH holds the stub folder alone, so an xdg-open installed on the machine cannot be found. The
  // old value was copied first and returns right after the call, as later steps such as the rm in
  // TearDown need it.
  setenv("PATH", stubs->dir.c_str(), 1);
  intptr_t result = HOST_Driver_Do("os", "OS_ShowURL", const_cast<char*>("https://example.org/"));
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(result, 0);
  for (const char* program : {"xdg-open", "xmessage", "zenity", "wmctrl", "which"})
    EXPECT_TRUE(stubs->Calls(program).empty()) << program;
}

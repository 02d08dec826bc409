// Every tool's launch, first run and Keep as a table of rows, and the driver
// that makes a row's steps on a session: the sweeps that refuse one plane, or
// one allocation of any kind, at each point in turn share them.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "step_session.h"

namespace steptest {

// Presses below this are a popup's answers, not buttons' ids.
inline constexpr uint32_t kAnswers = 16;

struct StepCase {
  const char* name;
  uint32_t button;   // of the main form
  bool keep;         // then Keep in the tool's form
  uint32_t setting;  // a button of the tool's form pressed before Keep (0: none)
  int mask;          // the image's mask: 0 none, 1 over a part, 2 over all
  // The step goes on without what it could not have (and says so): the
  // image is the step's, but the refusal is shown.
  bool completes;
  long atLeast;  // refusals the step must make
  // The answer given to the popup the button opens (the restore point, a
  // tool's mask question or notice): the index of its button, or -1.
  int32_t answer = -1;
  // The tool's Keep, where it is not "BtKp".
  uint32_t keepButton = TRELK_OBJECT_ID("BtKp");
  // What the tool's own loaders would have given it once open (null: nothing).
  void (*load)(TRELK_Root* root) = nullptr;
  // Further buttons of the tool's forms pressed in turn before Keep, each
  // followed by the level change (a set-up's Next, a mask's step); a value
  // below kAnswers answers the open popup with its button of that index (no
  // level changes with an answer).
  std::vector<uint32_t> presses = {};
};

// A row in a test's name and its failures: its name.
inline void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

// The tools' rows and the main form's steps (Mirror, Undo, Restore) among them.
const std::vector<StepCase>& StepCases();
// The tools' rows alone.
std::vector<StepCase> ToolStepCases();

// How the row's presses and answers are made: as the kit hands them over, or
// inside the give-up of a handler, as the program's kit makes them (the
// loaders' work then in the window's give-up too).
enum class Presses { kPlain, kGivingUp };

// The row's steps on the session: the tool's button, the answer, the load,
// the first run, the presses, the setting and Keep, ending early once
// `stopped` holds after one of them. keepPressed tells whether Keep was
// pressed. A fatal failure ends it (the caller sees HasFatalFailure).
void DriveStep(Session& s, const StepCase& c, Presses how, const std::function<bool()>& stopped, bool& keepPressed);

}  // namespace steptest

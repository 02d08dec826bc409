// A tool's Keep, and a main-form step that commits or rewrites the tracked
// data, as the background job behind the progress popup: the commit (the new
// image and mask through the undo, the tracking slots, the copies they are
// saved from) runs on the job's thread while the form stays on the screen
// under the popup, which keeps input away from it; its views show what they
// showed (app picture views are held). A commit cannot be stopped: its popup
// has no Cancel and no bar, and Escape does nothing there. Once the commit
// has ended, on the window's thread: the popup closes, the undo step's kit
// parts are done (title, caption, the log of the tool's parameters while its
// form is still active), the arrow cursor, then the finish (freeing what is
// left, back to the main form). A popup opened over the progress popup
// meanwhile (the close question) stays up over what the finish shows; a
// Close answered during the commit closes the program once it has ended.
//
// The commit must not touch the kit: everything it needs of the controls is
// read before, into what it captures. Until finish runs, the State's images
// are the job's.
#pragma once

#include <functional>

struct TRELK_Root;
struct Velmora_State;
struct Velmora_VIB;

using Velmora_KeepCommit = std::function<void(Velmora_State* state)>;
using Velmora_KeepFinish = std::function<void(TRELK_Root* root)>;

// Starts the commit as the job. When no job can start now (a job's end is
// still to be handled, or no thread), commit and finish run here at once.
// The commit is taken back whole when an allocation fails in it
// (Velmora_UndoTransaction): the image, undo pair and tracking files stay as
// they were, "Not enough memory" is shown, and in place of finish, stay runs
// (the tool goes on with its result, as if Keep had not been pressed); without
// stay, what the tool's ToolClose_Stop took is given back, or where there is
// none, finish runs. A commit that can give up so leaves its result in the
// tool's area until it has been handed over whole.
void Application_Velmora_Tool_KeepInJob(TRELK_Root* root, Velmora_KeepCommit commit, Velmora_KeepFinish finish,
                                        Velmora_KeepFinish stay = nullptr);
// True from the start of a commit job to the end of its finish.
bool Application_Velmora_Tool_Committing();
// The program closes once the running commit has ended and its finish has run.
void Application_Velmora_Tool_CloseAfterCommit();
// The Keep of a tool that hands a finished result to the undo: as the job,
// *result (a field of the tool's area) becomes the image as
// Application_Velmora_Tool_KeepResult makes it, then release frees what the
// tool still holds (may be empty); finish as above.
void Application_Velmora_Tool_KeepResultInJob(TRELK_Root* root, Velmora_VIB** result, Velmora_KeepCommit release,
                                              Velmora_KeepFinish finish, Velmora_KeepFinish stay = nullptr);
// The leave of such a tool: with keep as KeepResultInJob; without, release
// and finish run here.
void Application_Velmora_Tool_LeaveWithResult(TRELK_Root* root, bool keep, Velmora_VIB** result,
                                              Velmora_KeepCommit release, Velmora_KeepFinish finish,
                                              Velmora_KeepFinish stay = nullptr);

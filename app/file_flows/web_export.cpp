// The web exports of the stereo tool (see web_export.h).
#include "app/file_flows/web_export.h"

#include <cstdlib>
#include <cstring>

#include "app/file_flows/file_dialog_action.h"
#include "app/file_flows/save_image.h"
#include "app/file_flows/web_pictures.h"
#include "app/file_flows/web_text.h"
#include "app/log/log.h"
#include "app/state/state.h"
#include "formats/format_memory.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "host/driver.h"
#include "host/file_callbacks.h"
#include "host/resources.h"
#include "image/geometry/parallax.h"
#include "ui/kit/trelk.h"
#include "ui/popups/popup.h"

namespace {

// The stereo tool keeps its depth map grey (the red plane alone); the pictures
// made from it take all three planes.
Velmora_VIB* FullDepth(const Velmora_VIB* depth) {
  // Cloned even when nothing has to be added, so the caller owns the result in both cases and can
  // free it without touching the tool's depth map.
  if (depth->green && depth->blue) return Velmora_VIB_Clone(depth);
  // Held from the start, so the half-built image is released if one of the plane copies below
  // gives up.
  Velmora_VIB_Held full(Velmora_VIB_CloneHeaderOnly(depth));
  if (!full.get()) Velmora_VIB_OutOfMemory();
  // Red is copied three times instead of being shared, because each plane is freed on its own.
  full.get()->red = Velmora_VIB_PlaneClone(depth, depth->red);
  full.get()->green = Velmora_VIB_PlaneClone(depth, depth->red);
  full.get()->blue = Velmora_VIB_PlaneClone(depth, depth->red);
  return full.Take();
}

// 4 x 1,048,576 = 4,194,304 bytes. ReadTemplate returns null for a larger member, which the export
// then reports as a failure.
constexpr uint32_t kMaxTemplateBytes = 4u << 20;

// Replaces everything from the last dot with suffix, or appends suffix when there is no dot:
// "photo.raw.tif" with "_vr.html" gives "photo.raw_vr.html". The result comes from malloc and the
// caller frees it.
char* Cut(const char* name, const char* suffix) {
  const char* dot = std::strrchr(name, '.');
  const size_t keep = dot ? size_t(dot - name) : std::strlen(name);
  const size_t extra = std::strlen(suffix);
  char* text = static_cast<char*>(std::malloc(keep + extra + 1));
  if (!text) Velmora_VIB_OutOfMemory();
  std::memcpy(text, name, keep);
  // The extra byte copied is the terminator of suffix, which ends the new text too.
  std::memcpy(text + keep, suffix, extra + 1);
  return text;
}

// Writes one log line in three pieces: a ends with the opening bracket, b is the path and c closes
// it.
void Log3(const char* a, const char* b, const char* c) {
  Application_Velmora_Log_LogToFile(a);
  Application_Velmora_Log_LogToFile(b);
  Application_Velmora_Log_LogToFile(c);
}

// Tests by opening for reading, so a null path or a file that cannot be opened counts as not
// there.
bool Exists(const char* path) {
  void* f = path ? Velmora_File_Open(path, "rb") : nullptr;
  if (!f) return false;
  Velmora_File_Close(f);
  return true;
}

// The template member as a zero-terminated text, or null.
char* ReadTemplate(TRELK_Root* root, const char* name) {
  HOST_File* member = root ? HOST_File_Open(root->resources, name) : nullptr;
  if (!member) return nullptr;
  char* text = nullptr;
  const uint32_t size = HOST_File_GetSize(member);
  // The size is tested before anything is read, so an oversized member costs no buffer.
  if (size <= kMaxTemplateBytes) {
    const uint8_t* bytes = HOST_File_ReadIntoBuffer(root->resources, member);
    // A copy is needed for two reasons: the text must end in a zero one byte past the member's
    // data, and it has to outlive the member, which is closed below.
    text = bytes ? static_cast<char*>(std::malloc(size_t(size) + 1)) : nullptr;
    if (text) {
      std::memcpy(text, bytes, size);
      text[size] = 0;
    }
  }
  // Reached on every path once the member is open, including an oversized member, a failed read
  // and a failed allocation.
  HOST_File_Close(root->resources, member);
  return text;
}

// Writes the page whole or not at all (an existing file is replaced by a
// rename, never written through a link; a give-up leaves no temporary file).
bool WritePage(const char* path, const char* page) {
  return Velmora_Format_WriteAll(path, page, std::strlen(page)) == 1;
}

// A file of an export set being written: its temporary file is removed if
// the export ends (or gives up) before it is finished.
class PendingWrite {
 public:
  PendingWrite() = default;
  ~PendingWrite() { Abort(); }
  // Not copyable: two objects holding the same record would both try to remove its temporary file.
  PendingWrite(const PendingWrite&) = delete;
  PendingWrite& operator=(const PendingWrite&) = delete;
  // open_ records that there is a temporary file to remove. It stays false when Begin fails, so
  // the destructor then does nothing.
  bool Begin(const char* path) { return open_ = Velmora_Format_BeginWrite(&file_, path) == 1; }
  // Reports nothing by itself. Errors are collected in the record, and callers ask Failed once all
  // the data has been written.
  void Write(const void* data, size_t count) { Velmora_FileReplace_Write(&file_, data, count); }
  bool Failed() const { return file_.failed != 0; }
  bool NoMemory() const { return file_.noMemory != 0; }
  bool Finish() {
    // Cleared before the finish, whatever its result, so the destructor never aborts a write that
    // has already been handed to FinishWrite.
    open_ = false;
    return Velmora_Format_FinishWrite(&file_) == 1;
  }
  // May be called repeatedly, since only the first call after a Begin acts. WriteSet relies on
  // this: it aborts explicitly and the destructors call it again.
  void Abort() {
    if (open_) Velmora_FileReplace_Abort(&file_);
    open_ = false;
  }

 private:
  Velmora_FileReplace file_{};
  bool open_ = false;
};

// Both files of a set, each replacing its target, or neither where the bytes
// of either could not all be written (both are written to their temporary
// files before either is renamed into place; a give-up for want of memory
// leaves neither).
bool WriteSet(const char* firstPath, const void* first, size_t firstSize, const char* secondPath, const void* second,
              size_t secondSize) {
  PendingWrite a, b;
  // If the second file cannot be begun, the destructor of a removes the temporary file of the
  // first.
  if (!a.Begin(firstPath) || !b.Begin(secondPath)) return false;
  a.Write(first, firstSize);
  b.Write(second, secondSize);
  if (a.Failed() || b.Failed()) {
    // Read before the aborts, while the records still describe what went wrong.
    const bool memory = a.NoMemory() || b.NoMemory();
    // Done explicitly and ahead of the give-up, so both temporary files are gone whether or not
    // that call returns.
    a.Abort(), b.Abort();
    if (memory) Velmora_VIB_GiveUpOnMemory();
    return false;
  }
  // If the first file cannot be put in place, returning here leaves b to its destructor, and the
  // second target stays as it was.
  if (!a.Finish()) return false;
  return b.Finish();
}

// Replaces the page by its version with the picture embedded; false (page
// kept) when that fails.
bool Embed(Velmora_VIB_HeldBlock& page, const char* placeholder, const Velmora_VIB* picture) {
  // The new page is built from the old one, so the old block may be released only after this has
  // succeeded.
  char* next = Velmora_Web_EmbedPicture(static_cast<const char*>(page.get()), placeholder, picture);
  if (!next) return false;
  page.Reset();
  page.ref() = next;
  return true;
}

int Start(TRELK_Root* root, const char* suffix) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return 0;
  // An image without a name gets "NewFile.tiff", and the state keeps that name afterwards. It is
  // made with Cut because the state's name is released with free, as on the next line.
  if (!state->fileName || !*state->fileName) {
    std::free(state->fileName);
    state->fileName = Cut("NewFile.tiff", ".tiff");
  }
  // Derived after the fallback above, so an unnamed image is proposed as, for example,
  // "NewFile_stereo.html".
  char* proposal = Velmora_Web_ProposedName(state->fileName, suffix);
  HOST_Driver_Do("filedialog", "FileDialog_FileSetName", proposal);
  std::free(proposal);
  return 0;
}

// Returns 0 if the chosen path has either extension. Otherwise it shows text and ends the action,
// returning what the ending call returns.
int CheckType(Velmora_FileDialogAction* action, TRELK_Root* root, const char* a, const char* b, const char* text) {
  if (Application_Velmora_FileDialogAction_CheckExtension(action->chosenPath, a) ||
      Application_Velmora_FileDialogAction_CheckExtension(action->chosenPath, b))
    return 0;
  TRELK_Form_Popup(root, "Unsupported File Type", text, TRELK_POPUP_ICON_ALERT, nullptr, 1, "OK");
  return Application_Velmora_FileDialogAction_EndFromHandler(action, root);
}

// The export's outcome: its log line, or (nothing or part of it written) a
// log line and a message that say so.
void Report(TRELK_Root* root, bool ok, const char* done, const char* path) {
  if (ok) {
    Log3(done, path, "].\n");
    return;
  }
  Log3("Could not export [", path, "].\n");
  TRELK_Form_Popup(root, "Failed",
                   "Could not write the export. Check the permissions of the folder and the free space on the disk.",
                   TRELK_POPUP_ICON_ALERT, nullptr, 1, "OK");
}

bool IsPageName(const char* path) {
  return Application_Velmora_FileDialogAction_CheckExtension(path, "html") ||
         Application_Velmora_FileDialogAction_CheckExtension(path, "htm");
}

// The wait cursor while it lives, the arrow again however the export ends.
struct WaitCursor {
  WaitCursor() { HOST_Driver_Do("video", "Video_SetCursorWait", nullptr); }
  ~WaitCursor() { HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// The frame of every export's main step: nothing without an image and a
// chosen path; otherwise the body runs under the wait cursor. What the body
// makes is held while it may give up (in the dialog's give-up scope).
template <class Body>
int Export(Velmora_FileDialogAction* action, TRELK_Root* root, Body body) {
  const Velmora_State* state = Application_Velmora_GetState(root);
  const char* path = action->chosenPath;
  // These cases return before the wait cursor is set, so nothing changes on screen.
  if (!state || !state->hImage || !path) return 0;
  const WaitCursor wait;
  // The body has no result: success or failure reaches the user through Report, and the handler
  // returns 0 in either case.
  body(*state, path);
  return 0;
}

// A page export: for a page name and a depth map, the template read, filled
// (fill embeds the pictures; false when one failed), written and reported.
template <class Fill>
void ExportPage(TRELK_Root* root, const char* path, bool haveDepth, const char* templateName, const char* done,
                Fill fill) {
  // Leaves without a log line or a message. The name is tested again here, so a path that is not a
  // page name is never written to.
  if (!IsPageName(path) || !haveDepth) return;
  bool ok = false;
  // A null template leaves ok false, so it ends in the same "Failed" message as a write error.
  Velmora_VIB_HeldBlock page(ReadTemplate(root, templateName));
  if (page.get()) {
    // Has to succeed before anything is written, so a page in which a picture is still missing
    // never reaches the disk.
    ok = fill(page);
    // The pointer is fetched again because fill has replaced the block through Embed.
    ok = ok && WritePage(path, static_cast<const char*>(page.get()));
  }
  Report(root, ok, done, path);
}

void Run(TRELK_Root* root, Velmora_FileDialogStateHandler start, Velmora_FileDialogStateHandler check,
         Velmora_FileDialogStateHandler overwrite, Velmora_FileDialogStateHandler main,
         Velmora_FileDialogStateHandler end) {
  const Velmora_State* state = Application_Velmora_GetState(root);
  // Without an open image no dialog appears at all, because the action is not even constructed.
  if (!state || !state->hImage) return;
  Velmora_FileDialogAction* action = Application_Velmora_FileDialogAction_Construct(root, VELMORA_FDK_SAVE);
  // All five handlers are in place before DoState sets the action going.
  Application_Velmora_FileDialogAction_RegisterStateHandler(action, VELMORA_FDS_START, start);
  Application_Velmora_FileDialogAction_RegisterStateHandler(action, VELMORA_FDS_CHECK_TYPE, check);
  Application_Velmora_FileDialogAction_RegisterStateHandler(action, VELMORA_FDS_OVERWRITE, overwrite);
  Application_Velmora_FileDialogAction_RegisterStateHandler(action, VELMORA_FDS_MAIN, main);
  Application_Velmora_FileDialogAction_RegisterStateHandler(action, VELMORA_FDS_END, end);
  Application_Velmora_FileDialogAction_DoState(root, action);
}

}  // namespace

// The caller frees the result. A null or empty name becomes "NewFile" plus suffix, a name without
// a dot is returned as a plain copy without suffix, and any other has its extension replaced:
// "pano.tif" with "_vr.html" gives "pano_vr.html", while "pano" stays "pano".
char* Velmora_Web_ProposedName(const char* fileName, const char* suffix) {
  if (!fileName || !*fileName) return Cut("NewFile.tiff", suffix);
  if (!std::strchr(fileName, '.')) return Cut(fileName, "");
  return Cut(fileName, suffix);
}

// The Overwrite and Main handlers both get the depth file's name from here, so the file asked
// about is the one written. "room_fb.jpg" gives "room_fb_depth.jpg".
char* Velmora_Web_DepthName(const char* path) { return Cut(path ? path : "", "_depth.jpg"); }

// Encodes picture as a JPEG, turns that into base64 text and puts the text where placeholder
// stands. The page passed in is left alone; the result is a new block for the caller to free, or
// null on failure.
char* Velmora_Web_EmbedPicture(const char* page, const char* placeholder, const Velmora_VIB* picture) {
  size_t size = 0;
  Velmora_VIB_HeldBlock jpeg(Velmora_VIB_EncodeJPG(picture, 85, &size));
  if (!jpeg.get()) return nullptr;
  Velmora_VIB_HeldBlock text(base64_encode(static_cast<const uint8_t*>(jpeg.get()), size, nullptr));
  if (!text.get()) Velmora_VIB_GiveUpOnMemory();
  // Covers the case that the give-up call returns.
  if (!text.get()) return nullptr;
  // Released before the new page is built, because several large blocks exist at this point:
  // base64 takes 4 characters for 3 bytes, so a 3 MB JPEG becomes 4 MB of text, and that text is
  // copied into the page again.
  jpeg.Reset();
  char* out = str_replace(page, placeholder, static_cast<const char*>(text.get()));
  if (!out) Velmora_VIB_GiveUpOnMemory();
  return out;
}

// The three exports run the same dialog steps with their own handlers. The two page exports share
// the main save's overwrite question, since each writes a single file.
void Application_Velmora_ImageSaveWeb25D(TRELK_Root* root) {
  Run(root, Application_Velmora_ImageSaveWeb25D_StateHandler_Start,
      Application_Velmora_ImageSaveWeb25D_StateHandler_CheckType,
      Application_Velmora_ImageSaveMainForm_StateHandler_Overwrite,
      Application_Velmora_ImageSaveWeb25D_StateHandler_Main, Application_Velmora_ImageSaveWeb25D_StateHandler_End);
}

void Application_Velmora_ImageSaveWebVR(TRELK_Root* root) {
  Run(root, Application_Velmora_ImageSaveWebVR_StateHandler_Start,
      Application_Velmora_ImageSaveWebVR_StateHandler_CheckType,
      Application_Velmora_ImageSaveMainForm_StateHandler_Overwrite,
      Application_Velmora_ImageSaveWebVR_StateHandler_Main, Application_Velmora_ImageSaveWebVR_StateHandler_End);
}

// Has an overwrite handler of its own because this export writes two files, the picture and its
// depth map.
void Application_Velmora_ImageSaveFacebook3D(TRELK_Root* root) {
  Run(root, Application_Velmora_ImageSaveFacebook3D_StateHandler_Start,
      Application_Velmora_ImageSaveFacebook3D_StateHandler_CheckType,
      Application_Velmora_ImageSaveFacebook3D_StateHandler_Overwrite,
      Application_Velmora_ImageSaveFacebook3D_StateHandler_Main,
      Application_Velmora_ImageSaveFacebook3D_StateHandler_End);
}

// The Start handlers differ only in the suffix of the proposed name: "photo.tif" is offered as
// "photo_stereo.html", "photo_vr.html" or "photo_fb.jpg".
int Application_Velmora_ImageSaveWeb25D_StateHandler_Start(Velmora_FileDialogAction*, TRELK_Root* root) {
  return Start(root, "_stereo.html");
}
int Application_Velmora_ImageSaveWebVR_StateHandler_Start(Velmora_FileDialogAction*, TRELK_Root* root) {
  return Start(root, "_vr.html");
}
int Application_Velmora_ImageSaveFacebook3D_StateHandler_Start(Velmora_FileDialogAction*, TRELK_Root* root) {
  return Start(root, "_fb.jpg");
}

int Application_Velmora_ImageSaveWeb25D_StateHandler_CheckType(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return CheckType(action, root, "html", "htm", "This operation only supports HTML.");
}
int Application_Velmora_ImageSaveWebVR_StateHandler_CheckType(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return CheckType(action, root, "html", "htm", "This operation only supports HTML.");
}
int Application_Velmora_ImageSaveFacebook3D_StateHandler_CheckType(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return CheckType(action, root, "jpg", "jpeg", "This operation only supports JPEG.");
}

int Application_Velmora_ImageSaveFacebook3D_StateHandler_Overwrite(Velmora_FileDialogAction* action, TRELK_Root* root) {
  if (!action->chosenPath) return 0;
  char* depthName = Velmora_Web_DepthName(action->chosenPath);
  // Asks even if only the depth file exists, as the export would replace that one too.
  const bool any = Exists(action->chosenPath) || Exists(depthName);
  std::free(depthName);
  if (!any) return 0;
  TRELK_Form_Popup(root, "File already exists", "Would you like to overwrite this file?", TRELK_POPUP_ICON_ALERT,
                   Application_Velmora_ImageSaveMainForm_StateHandler_OverwriteChoiceHandler, 2, "Overwrite", "Cancel");
  // Returned once the question is on screen; the answer goes to the choice handler shared with the
  // main save.
  return 1;
}

int Application_Velmora_ImageSaveWeb25D_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return Export(action, root, [&](const Velmora_State& state, const char* path) {
    const Velmora_OrbStereo_State& st = state.tools.OrbStereo;
    ExportPage(root, path, st.hStereoDepthMap != nullptr, "stereoviewermin.html", "Stereo image exported [",
               [&](Velmora_VIB_HeldBlock& page) {
                 // The eye views of the last run, made again from its depth map.
                 Velmora_VIB_Held left, right;
                 Velmora_VIB_ParallaxViews(state.hImage, st.hStereoDepthMap, st.lastRun.stereoMaxShift,
                                           st.lastRun.stereoConvergence, &left.ref(), &right.ref());
                 // The stored map may have its red plane only, so it is widened to three planes
                 // before PageDepth takes it.
                 Velmora_VIB_Held full(FullDepth(st.hStereoDepthMap));
                 const Velmora_VIB_Held depth(Velmora_Web_PageDepth(state.hImage, full.get(), left.get(), right.get()));
                 // All three are full pictures and no longer needed once the page's depth is made,
                 // so they are released before the encoding below takes more memory.
                 full.Reset(), left.Reset(), right.Reset();
                 // Each name must match the text in the template exactly. The second picture goes
                 // into the page that the first call produced, and is not encoded if the first one
                 // failed.
                 return Embed(page, "velmoraimage.jpg", state.hImage) &&
                        Embed(page, "velmoradepthmap.jpg", depth.get());
               });
  });
}

int Application_Velmora_ImageSaveWebVR_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return Export(action, root, [&](const Velmora_State& state, const char* path) {
    const Velmora_OrbStereo_State& st = state.tools.OrbStereo;
    ExportPage(root, path, st.hStereoDepthMap != nullptr, "vrviewermin.html", "VR image exported [",
               [&](Velmora_VIB_HeldBlock& page) {
                 const Velmora_VIB* image = state.hImage;
                 const int32_t H = image->height;
                 Velmora_VIB_Held left, right;
                 // Uses the shift and convergence of the last run, which are the values that
                 // belong to the stored depth map, and not settings changed since.
                 Velmora_VIB_ParallaxViews(image, st.hStereoDepthMap, st.lastRun.stereoMaxShift,
                                           st.lastRun.stereoConvergence, &left.ref(), &right.ref());
                 // The badge is read from the program's own resources through these file
                 // callbacks, not from a file on disk.
                 Velmora_VIB_Held png(Velmora_VIB_LoadPNGResource(
                     "madewithvelmoraurlbadge.png", Application_Velmora_File_Open_VDISKWrapper,
                     Application_Velmora_File_Close_VDISKWrapper, Application_Velmora_File_Read_VDISKWrapper,
                     Application_Velmora_File_Tell_VDISKWrapper, Application_Velmora_File_Seek_VDISKWrapper));
                 const Velmora_VIB_Held badge(Velmora_Web_BadgeForHeight(png.get(), H));
                 png.Reset();
                 // A missing badge is no failure: it is logged, and both canvases are made with a
                 // null badge.
                 if (!badge.get())
                   Application_Velmora_Log_LogToFile("VR export without the badge: its picture is missing.\n");
                 Velmora_VIB_Held canvas(Velmora_Web_VRCanvas(left.get(), badge.get(), H));
                 // The result is kept instead of returning at once; if the left picture fails, the
                 // right canvas is still made but not embedded.
                 bool ok = Embed(page, "velmora360left.jpg", canvas.get());
                 // The left canvas is released before the right one is made, so only one of them
                 // is in memory at a time.
                 canvas.Reset();
                 canvas.ref() = Velmora_Web_VRCanvas(right.get(), badge.get(), H);
                 return ok && Embed(page, "velmora360right.jpg", canvas.get());
               });
  });
}

int Application_Velmora_ImageSaveFacebook3D_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  return Export(action, root, [&](const Velmora_State& state, const char* path) {
    const Velmora_VIB* depth = state.tools.OrbStereo.hStereoDepthMap;
    // Without a depth map, or with another extension, nothing is written and nothing is reported.
    if (!depth || (!Application_Velmora_FileDialogAction_CheckExtension(path, "jpg") &&
                   !Application_Velmora_FileDialogAction_CheckExtension(path, "jpeg")))
      return;
    const Velmora_VIB_HeldBlock depthName(Velmora_Web_DepthName(path));
    // Both pictures made before either file is written: the set is written whole or not at all.
    size_t depthSize = 0, imageSize = 0;
    // The encoder gets a picture with all three planes; the widened copy is released before the
    // second picture is encoded.
    Velmora_VIB_Held full(FullDepth(depth));
    const Velmora_VIB_HeldBlock depthJpeg(Velmora_VIB_EncodeJPG(full.get(), 85, &depthSize));
    full.Reset();
    const Velmora_VIB_HeldBlock imageJpeg(Velmora_VIB_EncodeJPG(state.hImage, 85, &imageSize));
    // A picture that could not be encoded keeps WriteSet from running, so existing files stay as
    // they are. The depth map is passed first and is therefore put in place first; if that fails,
    // the file at the chosen path is not replaced.
    const bool ok = depthJpeg.get() && imageJpeg.get() &&
                    WriteSet(static_cast<const char*>(depthName.get()), depthJpeg.get(), depthSize, path,
                             imageJpeg.get(), imageSize);
    // The log line names the chosen path only, although it stands for both files.
    Report(root, ok, "Facebook 3D image set exported [", path);
  });
}

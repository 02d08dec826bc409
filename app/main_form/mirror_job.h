// The main form's mirror buttons (left-right and top-bottom) as the
// background job. The job owns the image, the mask and their undo copies
// while it runs and mirrors them in place, so it needs no image-sized memory
// of its own; with tracking on it mirrors every tracking slot of both
// generations between the two. The State keeps pointing at the images (the
// progress popup keeps input away, and the main view is told not to draw the
// image until the job has ended). Nothing is committed or logged: both sides
// of the undo step are mirrored alike.
#pragma once

struct TRELK_Root;

// The press: starts the job behind the progress popup with the wait cursor
// (nothing while another job runs or its end is still to come). With
// tracking on, a slot's load must fit in memory, or the "Not enough memory"
// popup is shown and nothing changes.
void Application_Velmora_Mirror(TRELK_Root* root, bool horizontal);
// The job's end (job return code VELMORA_JOB_MIRROR) on the UI thread: the
// view may draw the image again, the arrow cursor, a redraw of the main view;
// and, when the memory for a tracking slot ran out during the job, the
// "Not enough memory" popup that says the rest of the tracking data was left
// out. A Cancel changes nothing: a mirror always runs to its end.
void Application_Velmora_Mirror_Complete(TRELK_Root* root);

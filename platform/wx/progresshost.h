// The progress pump's host on the toolkit: the core's progress message
// becomes a toolkit event sent to the progress window of the calling thread,
// and its message pumping dispatches the toolkit's pending events.
#pragma once

#include <wx/event.h>

// Raised in the progress window for every progress message; both
// parameters are 0 (GetInt and GetExtraLong carry them).
wxDECLARE_EVENT(EVT_PROGRESS_MESSAGE, wxCommandEvent);

// Installs the host for the toolkit (the windows handed to the pump are wxWindow pointers).
void ProgressHostInstall();
void ProgressHostRemove();

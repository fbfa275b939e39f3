// SPDX-License-Identifier: MIT
// Noksu on Windows: the display is the rich edit control as it is; the tick
// puts the user's selection back after replacing the time's characters, and
// what was copied goes to the clipboard itself at the end.

#include "native.h"

#include <wx/dcclient.h>
#include <wx/textctrl.h>

#include <wx/msw/wrapwin.h>

#include <ole2.h>
#include <time.h>

// ----------------------------------------------------------------------------
// the application
// ----------------------------------------------------------------------------

// Windows knows the program by its executable.
void setProgramName(const char* WXUNUSED(appId)) {}

// Time copied with Ctrl+C stays with the rich edit control's library until
// someone pastes it. Handed over to the clipboard now, it can be pasted after
// the clock has gone; left there, COM's shut-down would ask for it after the
// toolkit has unloaded that library.
void handOverClipboard()
{
    ::OleFlushClipboard();
}

// The Windows runtime asks the system for its zone.
void reloadTimeZone()
{
    _tzset();
}

// ----------------------------------------------------------------------------
// the window and its display
// ----------------------------------------------------------------------------

// The rich edit control keeps a default style in a single-line field.
const long displayStyle = wxTE_RICH2 | wxTE_CENTRE | wxTE_READONLY;

// The caret is left as Windows shows it in a read-only field.
void hideCaret(wxTextCtrl* WXUNUSED(display)) {}

// A single-line field is one line tall.
void keepToOneLine(wxTextCtrl* WXUNUSED(display), const wxSize& WXUNUSED(line)) {}

// The face Windows draws the font in. Its font dialog lists only the faces
// installed: started from one that stands for others or is missing, it opens
// on the first face it lists and hands that back.
wxFont fontAsDrawn(wxWindow* window, const wxFont& font)
{
    wxClientDC dc(window);
    dc.SetFont(font);
    wchar_t face[LF_FACESIZE];
    wxFont drawn(font);
    if ( ::GetTextFaceW(static_cast<HDC>(dc.GetHDC()), LF_FACESIZE, face)
         && drawn.SetFaceName(face) )
        return drawn;
    return font;
}

// Without a resizing border or a maximise box, Windows neither resizes nor
// maximises the window.
void keepOwnSize(wxFrame* WXUNUSED(frame)) {}

// The rich edit control replaces text through its selection and leaves the
// insertion point after the new text: the user's selection, or insertion
// point, is put back. The control tells only where a selection begins and
// ends, so it comes back with its caret at the end.
void replaceKeepingSelection(wxTextCtrl* display, const std::vector<Segment>& changed,
                             const wxString& now)
{
    if ( changed.empty() )
        return;

    long from, to;
    display->GetSelection(&from, &to);
    for ( const Segment& segment : changed )
        display->Replace(segment.start, segment.end,
                         now.Mid(segment.start, segment.end - segment.start));
    display->SetSelection(from, to);
}

// Windows' font dialog chooses the text's colour too.
bool fontDialogHasColour()
{
    return true;
}

// SPDX-License-Identifier: MIT
// Noksu: what the clock does in each port's own way, beside the toolkit. Each
// port has a file of its own behind this interface (src/gtk/native.cpp,
// src/msw/native.cpp), and the build picks the one of the toolkit it uses.

#ifndef NOKSU_NATIVE_H
#define NOKSU_NATIVE_H

#include "window.h"

#include <wx/gdicmn.h>

#include <vector>

class wxFont;
class wxFrame;
class wxString;
class wxTextCtrl;
class wxWindow;

// ----------------------------------------------------------------------------
// the application
// ----------------------------------------------------------------------------

// Gives the program the name by which the desktop knows it, before the
// toolkit starts.
void setProgramName(const char* appId);

// Hands what the program copied over to the system, so that it can still be
// pasted once the program has ended.
void handOverClipboard();

// Makes the C library read the system's time zone again.
void reloadTimeZone();

// ----------------------------------------------------------------------------
// the window and its display
// ----------------------------------------------------------------------------

// The display's style: a read-only, centred rich text field that gives its
// default style to the text written into it.
extern const long displayStyle;

// Keeps the display from showing a caret of its own.
void hideCaret(wxTextCtrl* display);

// Keeps the display, just made, one line tall: the size given is a line's.
void keepToOneLine(wxTextCtrl* display, const wxSize& line);

// The font as the window really draws it: a face that stands for others
// (Windows' MS Shell Dlg, fontconfig's Sans), or one that is missing, named
// as the face drawn in its place.
wxFont fontAsDrawn(wxWindow* window, const wxFont& font);

// Keeps a window that cannot be resized out of fullscreen and out of the
// maximised state, whatever the window manager does.
void keepOwnSize(wxFrame* frame);

// Replaces the segments of the display's text with those of the new text,
// keeping the user's selection, or insertion point, where it is.
void replaceKeepingSelection(wxTextCtrl* display, const std::vector<Segment>& changed,
                             const wxString& now);

// Whether the font dialog also chooses the text's colour.
bool fontDialogHasColour();

#endif // NOKSU_NATIVE_H

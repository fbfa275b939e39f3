// SPDX-License-Identifier: MIT
// Noksu on GTK: the display is a text view kept to one line, whose buffer the
// tick writes itself to keep the user's selection; the window leaves
// fullscreen and the maximised state on its own.

#include "native.h"
#include "gtk/textview.h"

#include <wx/fontutil.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <glib.h>

#include <algorithm>
#include <ctime>

namespace
{

// A window manager may still put a window that cannot be resized into
// fullscreen, or maximise it: the clock leaves either state once each time
// it enters it, which gives it back its own size, frame and place. The other
// changes of state, the focus's among them, leave it alone: answering every
// one while a state is set would never end with a window manager that keeps
// the window there.
gboolean leaveFullscreenAndMaximised(GtkWidget* widget, GdkEventWindowState* event,
                                     gpointer WXUNUSED(data))
{
    GtkWindow* const window = GTK_WINDOW(widget);
    const unsigned entered = event->changed_mask & event->new_window_state;
    if ( entered & GDK_WINDOW_STATE_FULLSCREEN )
        gtk_window_unfullscreen(window);
    if ( entered & GDK_WINDOW_STATE_MAXIMIZED )
        gtk_window_unmaximize(window);
    return FALSE;
}

// Writes the character at the offset over the one there, the new one after
// the old one before the old one goes. The insertion point and the selection
// bound stay to the right of text inserted where they stand, so both end up
// where they were. A text cut short before the offset gets the character at
// its end.
void replaceCharacter(GtkTextBuffer* buffer, int offset, wxUniChar character)
{
    const bool hasOld = offset < gtk_text_buffer_get_char_count(buffer);

    gchar utf8[6];
    const gint length = g_unichar_to_utf8(gunichar(character.GetValue()), utf8);
    GtkTextIter iter;
    gtk_text_buffer_get_iter_at_offset(buffer, &iter, offset + 1);
    gtk_text_buffer_insert(buffer, &iter, utf8, length);
    if ( !hasOld )
        return;

    GtkTextIter old, next;
    gtk_text_buffer_get_iter_at_offset(buffer, &old, offset);
    next = old;
    gtk_text_iter_forward_char(&next);
    gtk_text_buffer_delete(buffer, &old, &next);
}

// Replaces the segment of the view's text, character by character.
//
// The view's accessible reads both marks after every change of the text:
// seeing them move to and fro, it would tell a screen reader that the caret
// moved and the selection went. Its handlers on the buffer, which GTK
// connects with the accessible as their data, are held while the characters
// are replaced, and it is told of the change as one deletion and one
// insertion, as for any change of text.
void replaceSegment(GtkTextView* view, const Segment& segment, const wxString& now)
{
    GtkTextBuffer* const buffer = gtk_text_view_get_buffer(view);
    AtkObject* const accessible = gtk_widget_get_accessible(GTK_WIDGET(view));
    const int start = int(segment.start);
    const int end = int(segment.end);

    const int shown = std::min(gtk_text_buffer_get_char_count(buffer), end) - start;
    if ( shown > 0 )
        g_signal_emit_by_name(accessible, "text-changed::delete", start, shown);

    g_signal_handlers_block_matched(buffer, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                    accessible);
    for ( int offset = start; offset < end; ++offset )
        replaceCharacter(buffer, offset, now[offset]);
    g_signal_handlers_unblock_matched(buffer, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                      accessible);

    g_signal_emit_by_name(accessible, "text-changed::insert", start, end - start);
}

} // anonymous namespace

GtkTextView* textView(const wxTextCtrl* display)
{
    return GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(display->GetHandle())));
}

// ----------------------------------------------------------------------------
// the application
// ----------------------------------------------------------------------------

// GTK gives the windows the program's name as their Wayland app_id and X11
// WM_CLASS name, by which the desktop finds the launcher and its icon. Set
// before the toolkit starts GTK, which would take argv[0].
void setProgramName(const char* appId)
{
    g_set_prgname(appId);
}

// What was copied is the program's to give for as long as it runs.
void handOverClipboard() {}

// glibc looks at the zone file's status and reads the file only when that
// changed.
void reloadTimeZone()
{
    tzset();
}

// ----------------------------------------------------------------------------
// the window and its display
// ----------------------------------------------------------------------------

// GTK's single-line entry ignores text styles, while its multi-line view
// applies the default style to the text inserted after it; there the display
// is a view kept to one line. It may wrap but never scrolls sideways: sized
// for the widest time, it never needs to, and a scrolled view hid the hours.
const long displayStyle =
    wxTE_MULTILINE | wxTE_NO_VSCROLL | wxTE_RICH2 | wxTE_CENTRE | wxTE_READONLY;

// A caret blinking beside the time would be noise on a clock; the time can
// still be selected and copied.
void hideCaret(wxTextCtrl* display)
{
    gtk_text_view_set_cursor_visible(textView(display), FALSE);
}

// The view's best size is two lines tall; the clock needs exactly one.
void keepToOneLine(wxTextCtrl* display, const wxSize& line)
{
    display->SetMinSize(line);
}

// The family Pango loads for the font. GTK's font dialog lists only the faces
// installed, and offers no font to confirm when started from another.
wxFont fontAsDrawn(wxWindow* window, const wxFont& font)
{
    PangoContext* const context = gtk_widget_get_pango_context(window->GetHandle());
    PangoFont* const loaded =
        pango_context_load_font(context, font.GetNativeFontInfo()->description);
    if ( loaded )
    {
        PangoFontDescription* const real = pango_font_describe(loaded);
        const wxString family = wxString::FromUTF8(pango_font_description_get_family(real));
        pango_font_description_free(real);
        g_object_unref(loaded);
        wxFont drawn(font);
        if ( drawn.SetFaceName(family) )
            return drawn;
    }
    return font;
}

void keepOwnSize(wxFrame* frame)
{
    g_signal_connect(frame->GetHandle(), "window-state-event",
                     G_CALLBACK(leaveFullscreenAndMaximised), nullptr);
}

// The insertion point and the selection bound are marks in the buffer, which
// stay where they are when the characters are replaced one by one, each new
// one written before the old one goes: the selection keeps its anchor and its
// caret.
void replaceKeepingSelection(wxTextCtrl* display, const std::vector<Segment>& changed,
                             const wxString& now)
{
    for ( const Segment& segment : changed )
        replaceSegment(textView(display), segment, now);
}

// GTK's font dialog chooses the font alone.
bool fontDialogHasColour()
{
    return false;
}

// SPDX-License-Identifier: MIT
// Noksu: the main window, showing the running clock.

#include "window.h"

#include <wx/colordlg.h>
#include <wx/datetime.h>
#include <wx/fontdlg.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <ctime>

#ifdef __WXGTK__
    #include <wx/fontutil.h>

    #include <gtk/gtk.h>
#endif
#ifdef __WXMSW__
    #include <wx/dcclient.h>
    #include <wx/msw/wrapwin.h>
#endif

// ----------------------------------------------------------------------------
// constants
// ----------------------------------------------------------------------------

namespace
{

const Segment segments[] = { { 0, 3 }, { 3, 6 }, { 6, 8 } };

// Movable, minimisable and closable, but neither resizable nor maximisable.
const long frameStyle = wxDEFAULT_FRAME_STYLE & ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX);

// GTK's single-line entry ignores text styles, while its multi-line view
// applies the default style to the text inserted after it; there the display
// is a view kept to one line. It may wrap but never scrolls sideways: sized
// for the widest time, it never needs to, and a scrolled view hid the hours.
#ifdef __WXGTK__
const long displayStyle =
    wxTE_MULTILINE | wxTE_NO_VSCROLL | wxTE_RICH2 | wxTE_CENTRE | wxTE_READONLY;
#else
const long displayStyle = wxTE_RICH2 | wxTE_CENTRE | wxTE_READONLY;
#endif

// The widest time text in most fonts.
const char* const widestTime = "88:88:88";

// The display's size for a text of the given size: the control has a frame
// and margins of its own, which the toolkit knows for a line of the control's
// own font. Sized for the text alone, the frame would cut the time's top off.
wxSize displaySizeFor(const wxTextCtrl* display, const wxSize& text)
{
    const int line = display->GetCharHeight();
    return display->GetSizeFromTextSize(text.x, line) + wxSize(0, text.y - line);
}

// GTK's font dialog can be confirmed with no font chosen at all, e.g. with a
// family typed but not picked: what it hands back then has no size, and is no
// choice to apply.
bool isChosenFont(const wxFont& font)
{
    return font.IsOk() && font.GetFractionalPointSize() > 0;
}

// The font as the window really draws it. The font dialogs list only the
// faces installed: given a face that stands for others (Windows' MS Shell Dlg,
// fontconfig's Sans) or one that is missing, Windows' dialog opens on the first
// face it lists and hands that back, and GTK's offers no font to confirm.
wxFont fontAsDrawn(wxWindow* window, const wxFont& font)
{
    wxFont drawn(font);
#ifdef __WXMSW__
    wxClientDC dc(window);
    dc.SetFont(font);
    wchar_t face[LF_FACESIZE];
    if ( ::GetTextFaceW(static_cast<HDC>(dc.GetHDC()), LF_FACESIZE, face)
         && drawn.SetFaceName(face) )
        return drawn;
#elif defined(__WXGTK__)
    PangoContext* const context = gtk_widget_get_pango_context(window->GetHandle());
    PangoFont* const loaded =
        pango_context_load_font(context, font.GetNativeFontInfo()->description);
    if ( loaded )
    {
        PangoFontDescription* const real = pango_font_describe(loaded);
        const wxString family = wxString::FromUTF8(pango_font_description_get_family(real));
        pango_font_description_free(real);
        g_object_unref(loaded);
        if ( drawn.SetFaceName(family) )
            return drawn;
    }
#else
    wxUnusedVar(window);
#endif
    return font;
}

#ifdef __WXGTK__
// The GTK view inside the multi-line control.
GtkTextView* textView(const wxTextCtrl* text)
{
    return GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(text->GetHandle())));
}

// A caret blinking beside the time would be noise on a clock; the time can
// still be selected and copied.
void hideCaret(wxTextCtrl* text)
{
    gtk_text_view_set_cursor_visible(textView(text), FALSE);
}

// A window manager may still put a window that cannot be resized into
// fullscreen, or maximise it: the clock leaves either state at once, which
// gives it back its own size, frame and place.
gboolean onWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer WXUNUSED(data))
{
    GtkWindow* const window = GTK_WINDOW(widget);
    if ( event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN )
        gtk_window_unfullscreen(window);
    if ( event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED )
        gtk_window_unmaximize(window);
    return FALSE;
}

void keepOwnSize(wxFrame* frame)
{
    g_signal_connect(frame->GetHandle(), "window-state-event", G_CALLBACK(onWindowState), nullptr);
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

// Replaces the segment of the view's text, keeping the user's selection or
// insertion point where it is, with the same anchor and caret.
//
// The view's accessible reads both marks after every change of the text:
// seeing them move to and fro, it would tell a screen reader that the caret
// moved and the selection went. Its handlers on the buffer, which GTK
// connects with the accessible as their data, are held while the characters
// are replaced, and it is told of the change as one deletion and one
// insertion, as for any change of text.
void replaceKeepingSelection(wxTextCtrl* display, const Segment& segment, const wxString& now)
{
    GtkTextView* const view = textView(display);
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
#endif

// The digit for a value from 0 to 9.
wchar_t digit(unsigned value)
{
    return static_cast<wchar_t>(L'0' + value);
}

// Whether the texts differ within the segment, compared where they stand
// rather than through copies: a text that ends inside the segment differs
// from one that goes on, and two that end at the same place are alike there.
bool differsIn(const wxString& shown, const wxString& now, const Segment& segment)
{
    const wchar_t* const a = shown.wc_str();
    const wchar_t* const b = now.wc_str();
    const size_t lengthA = shown.length();
    const size_t lengthB = now.length();
    for ( size_t i = segment.start; i < size_t(segment.end); ++i )
    {
        if ( i >= lengthA || i >= lengthB )
            return (i < lengthA) != (i < lengthB);
        if ( a[i] != b[i] )
            return true;
    }
    return false;
}

// The C library loads the system's time zone once and keeps it: asking it to
// look again is how a change of zone reaches the clock. glibc then looks at
// the zone file's status and reads the file only when that changed; the
// Windows runtime asks the system for its zone. With TZ set, TZ rules.
void reloadTimeZone()
{
#ifdef __WINDOWS__
    _tzset();
#else
    tzset();
#endif
}

} // anonymous namespace

// ----------------------------------------------------------------------------
// the time text
// ----------------------------------------------------------------------------

wxString timeText(const wxDateTime& time)
{
    // Written out digit by digit: Format() would convert its format string
    // and run it through wcsftime() on every tick, for a text that is always
    // HH:MM:SS.
    const wxDateTime::Tm tm = time.GetTm(wxDateTime::Local);
    const wchar_t text[] = { digit(tm.hour / 10), digit(tm.hour % 10), L':',
                             digit(tm.min / 10),  digit(tm.min % 10),  L':',
                             digit(tm.sec / 10),  digit(tm.sec % 10) };
    return wxString(text, WXSIZEOF(text));
}

std::vector<Segment> changedSegments(const wxString& shown, const wxString& now)
{
    std::vector<Segment> changed;
    for ( const Segment& segment : segments )
    {
        if ( differsIn(shown, now, segment) )
            changed.push_back(segment);
    }
    return changed;
}

// ----------------------------------------------------------------------------
// event table
// ----------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(Window, wxFrame)
    EVT_TIMER(ID_TIMER, Window::onTimer)
    EVT_MENU(ID_FONT, Window::onFont)
    EVT_MENU(ID_BGCOLOR, Window::onBGColor)
    EVT_MENU(ID_INFO, Window::onInfo)
    EVT_MENU(ID_QUIT, Window::onQuit)
    EVT_CLOSE(Window::onClose)
wxEND_EVENT_TABLE()

// ----------------------------------------------------------------------------
// the main window
// ----------------------------------------------------------------------------

Window::Window(const wxString& title)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, frameStyle),
      display(nullptr),
      timer(nullptr)
{
#ifdef __WXGTK__
    keepOwnSize(this);
#endif

    wxMenu* menu = new wxMenu;
    menu->Append(ID_FONT, "Fontti");
    menu->Append(ID_BGCOLOR, "Tausta");
    menu->Append(ID_INFO, "Info");
    menu->AppendSeparator();
    menu->Append(ID_QUIT, "Sulje");

    wxMenuBar* menuBar = new wxMenuBar;
    menuBar->Append(menu, "Toiminnot");
    SetMenuBar(menuBar);

    display = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, displayStyle);
    display->WriteText(timeText(wxDateTime::Now()));
#ifdef __WXGTK__
    hideCaret(display);
    // The view's best size is two lines tall; the clock needs exactly one.
    display->SetMinSize(displaySizeFor(display, display->GetTextExtent(widestTime)));
#endif

    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(display, 1, wxEXPAND);
    SetSizer(sizer);

    // The display covers all of the client area, so the frame has no
    // background of its own to show. Left at wxBG_STYLE_ERASE, each redraw of
    // the time would build a device context for an erase event that nothing
    // handles, asking the theme for the frame's colours and font every time.
    SetBackgroundStyle(wxBG_STYLE_SYSTEM);

    timer = new wxTimer(this, ID_TIMER);
    startTimer();

    // Unlike Fit(), the sizer's fitting is done again once GTK has measured
    // the menu bar, which it cannot do before the window is shown.
    sizer->Fit(this);
}

Window::~Window()
{
    delete timer;
}

void Window::startTimer()
{
    if ( !timer->Start(100) )
        wxLogError(L"Ajastin ei käynnistynyt.");
}

// What each tick does, for the given moment.
void Window::showTime(const wxDateTime& time)
{
    const wxString shown = display->GetValue();
    wxString now = timeText(time);

    // A new second is shown in the system's time zone as it is now. Most
    // ticks see the second already shown and leave the zone alone.
    if ( now != shown )
    {
        reloadTimeZone();
        now = timeText(time);
    }

    replaceChangedSegments(shown, now);
}

void Window::replaceChangedSegments(const wxString& shown, const wxString& now)
{
    const std::vector<Segment> changed = changedSegments(shown, now);
#ifdef __WXGTK__
    for ( const Segment& segment : changed )
        replaceKeepingSelection(display, segment, now);
#else
    // The rich edit control replaces text through its selection and leaves
    // the insertion point after the new text: the user's selection, or
    // insertion point, is put back. The control tells only where a selection
    // begins and ends, so it comes back with its caret at the end.
    if ( changed.empty() )
        return;

    long from, to;
    display->GetSelection(&from, &to);
    for ( const Segment& segment : changed )
        display->Replace(segment.start, segment.end,
                         now.Mid(segment.start, segment.end - segment.start));
    display->SetSelection(from, to);
#endif
}

// The colour chosen in the colour dialog, or an invalid one when it was
// cancelled.
wxColour Window::chooseColour(const wxColour& initial, const wxString& title)
{
    wxColourData data;
    data.SetColour(initial);
    wxColourDialog dialog(this, &data);
    dialog.SetTitle(title);
    if ( dialog.ShowModal() != wxID_OK )
        return wxColour();

    return dialog.GetColourData().GetColour();
}

// The font and colours the time is shown in, which the dialogs start from: the
// style's once chosen, the control's own before. A dialog started from none
// offers a font or colour of its own, which the user would get by confirming
// it as it opened: a face the time has no digits in, black on black.
wxFont Window::shownFont() const
{
    const wxTextAttr& style = display->GetDefaultStyle();
    return fontAsDrawn(display, style.HasFont() ? style.GetFont() : display->GetFont());
}

wxColour Window::shownTextColour() const
{
    const wxTextAttr& style = display->GetDefaultStyle();
    return style.HasTextColour() ? style.GetTextColour() : display->GetForegroundColour();
}

wxColour Window::shownBackgroundColour() const
{
    const wxTextAttr& style = display->GetDefaultStyle();
    return style.HasBackgroundColour() ? style.GetBackgroundColour()
                                       : display->GetBackgroundColour();
}

// Sizes the display for the widest time in the font and the window around it,
// so that the window keeps its size while the clock runs.
void Window::fitDisplay(const wxFont& font)
{
    wxSize text;
    display->GetTextExtent(widestTime, &text.x, &text.y, nullptr, nullptr, &font);
    display->SetMinSize(displaySizeFor(display, text));
    GetSizer()->Fit(this);
}

// The control gives its default style only to text inserted after it was set:
// writing the time again makes all of it take the new style.
void Window::rewriteDisplay()
{
    const wxString text = display->GetValue();
    display->Clear();
    display->WriteText(text);
}

// ----------------------------------------------------------------------------
// event handlers
// ----------------------------------------------------------------------------

void Window::onTimer(wxTimerEvent& WXUNUSED(event))
{
    // UNow() reads the clock as it is; Now() goes through localtime() and
    // back through mktime() before timeText() converts it once more.
    showTime(wxDateTime::UNow());
}

// The menu's dialogs run once the menu's event is done. Run inside it, a
// modal dialog keeps whatever sent the event waiting until the dialog closes:
// on GTK, a screen reader that chose the item through the accessibility tree
// could not read the program meanwhile, not even the dialog.
void Window::onFont(wxCommandEvent& WXUNUSED(event))
{
    CallAfter(&Window::chooseFont);
}

void Window::onBGColor(wxCommandEvent& WXUNUSED(event))
{
    CallAfter(&Window::chooseBackground);
}

void Window::onInfo(wxCommandEvent& WXUNUSED(event))
{
    CallAfter(&Window::showInfo);
}

void Window::chooseFont()
{
    wxTextAttr style = display->GetDefaultStyle();

    wxFontData data;
    data.SetInitialFont(shownFont());
    data.SetColour(shownTextColour());
    wxFontDialog dialog(this, data);
    if ( dialog.ShowModal() != wxID_OK )
        return;

    const wxFont font = dialog.GetFontData().GetChosenFont();
    if ( !isChosenFont(font) )
        return;

    // The style may carry the control's own font, sized in pixels on some
    // ports; left set, that unit would override the chosen size in points.
    style.SetFlags(style.GetFlags() & ~wxTEXT_ATTR_FONT);
    style.SetFont(font);

#ifdef __WXGTK__
    // GTK's font dialog has no colour, so the text colour has a dialog of its
    // own; cancelling that one keeps the colour as it was.
    const wxColour colour = chooseColour(shownTextColour(), L"Tekstin väri");
#else
    const wxColour colour = dialog.GetFontData().GetColour();
#endif
    // An unset colour must never reach the control marked as set.
    if ( colour.IsOk() )
        style.SetTextColour(colour);

    if ( !display->SetDefaultStyle(style) )
        wxLogError("Noksuruutu ei ottanut uutta fonttia vastaan.");

    fitDisplay(font);
    rewriteDisplay();
}

void Window::chooseBackground()
{
    wxTextAttr style = display->GetDefaultStyle();

    const wxColour colour = chooseColour(shownBackgroundColour(), L"Taustaväri");
    if ( !colour.IsOk() )
        return;

    style.SetBackgroundColour(colour);
    if ( !display->SetDefaultStyle(style) )
        wxLogError(L"Noksuruutu ei ottanut uutta taustaväriä vastaan.");

    rewriteDisplay();
}

void Window::showInfo()
{
    wxMessageDialog info(this, "Noksu 1.1 by Ukko Viisari", "NoksuInfo", wxOK | wxICON_INFORMATION);
    info.ShowModal();
}

void Window::onQuit(wxCommandEvent& WXUNUSED(event))
{
    Close(true);
}

void Window::onClose(wxCloseEvent& WXUNUSED(event))
{
    timer->Stop();
    Destroy();
}

// SPDX-License-Identifier: MIT
// Noksu: the main window, showing the running clock.

#include "window.h"
#include "native.h"

#include <wx/colordlg.h>
#include <wx/datetime.h>
#include <wx/fontdlg.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

// ----------------------------------------------------------------------------
// constants
// ----------------------------------------------------------------------------

namespace
{

const Segment segments[] = { { 0, 3 }, { 3, 6 }, { 6, 8 } };

// Movable, minimisable and closable, but neither resizable nor maximisable.
const long frameStyle = wxDEFAULT_FRAME_STYLE & ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX);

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
      timer(nullptr),
      inDialog(false),
      closing(false)
{
    keepOwnSize(this);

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
    hideCaret(display);
    keepToOneLine(display, displaySizeFor(display, display->GetTextExtent(widestTime)));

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

    // A new second is shown in the system's time zone as it is now: the C
    // library loads the zone once and keeps it, and asking it to look again
    // is how a change of zone reaches the clock. Most ticks see the second
    // already shown and leave the zone alone. With TZ set, TZ rules.
    if ( now != shown )
    {
        reloadTimeZone();
        now = timeText(time);
    }

    replaceKeepingSelection(display, changedSegments(shown, now), now);
}

// The colour chosen in the colour dialog, or an invalid one when it was
// cancelled.
wxColour Window::chooseColour(const wxColour& initial, const wxString& title)
{
    // A window closed while the font dialog was open asks for no colour.
    if ( closing )
        return wxColour();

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

void Window::onFont(wxCommandEvent& WXUNUSED(event))
{
    showLater(&Window::chooseFont);
}

void Window::onBGColor(wxCommandEvent& WXUNUSED(event))
{
    showLater(&Window::chooseBackground);
}

void Window::onInfo(wxCommandEvent& WXUNUSED(event))
{
    showLater(&Window::showInfo);
}

// The menu's dialogs run once the menu's event is done. Run inside it, a
// modal dialog keeps whatever sent the event waiting until the dialog closes:
// on GTK, a screen reader that chose the item through the accessibility tree
// could not read the program meanwhile, not even the dialog.
//
// They come one at a time: a command while a dialog is to come or is open is
// dropped. A closed window shows no dialog that was still to come, and goes
// once its open dialog is done (see onClose).
void Window::showLater(void (Window::*show)())
{
    if ( inDialog || closing )
        return;

    inDialog = true;
    CallAfter([this, show] {
        if ( !closing )
            (this->*show)();
        inDialog = false;
        if ( closing )
            Destroy();
    });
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

    // GTK's font dialog has no colour, so there the text colour has a dialog
    // of its own; cancelling that one keeps the colour as it was.
    const wxColour colour = fontDialogHasColour()
                              ? dialog.GetFontData().GetColour()
                              : chooseColour(shownTextColour(), L"Tekstin väri");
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
    wxMessageDialog info(this, "Noksu " NOKSU_VERSION " by Ukko Viisari", "NoksuInfo",
                         wxOK | wxICON_INFORMATION);
    info.ShowModal();
}

void Window::onQuit(wxCommandEvent& WXUNUSED(event))
{
    Close(true);
}

void Window::onClose(wxCloseEvent& WXUNUSED(event))
{
    timer->Stop();
    // The toolkit deletes a destroyed window when it is next idle, and a
    // modal dialog's loop has idle time of its own: deleted there, the window
    // would go from under its dialog and the handler that showed it.
    closing = true;
    if ( !inDialog )
        Destroy();
}

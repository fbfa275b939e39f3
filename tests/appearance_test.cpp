// SPDX-License-Identifier: MIT
// Fontti and Tausta: the display's default text style, the dialogs that
// change it, and the sizes that follow from the chosen font.

#include "testing.h"

#include <gtest/gtest.h>

#include <wx/colordlg.h>
#include <wx/fontdlg.h>
#include <wx/fontenum.h>
#include <wx/fontutil.h>
#include <wx/sizer.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#ifdef __WXGTK__
    #include <gtk/gtk.h>
#endif

#include <optional>

namespace
{

// What a dialog was pre-set with when it was shown.
struct Seen
{
    wxFont initialFont;
    wxColour initialColour;
    wxString title;
    bool timerRunning = false;
};

// Closes the font dialog with the result, the font chosen in it (or, with none
// given, the one it opened with) and the colour, if one is given.
class ExpectFont : public wxExpectModalBase<wxFontDialog, ExpectFont>
{
public:
    ExpectFont(int result, const std::optional<wxFont>& chosen, const wxTimer* timer,
               Seen* seen = nullptr, const wxColour& colour = wxNullColour)
        : m_result(result), m_chosen(chosen), m_colour(colour), m_timer(timer), m_seen(seen)
    {}

protected:
    int OnInvoked(wxFontDialog* dialog) const override
    {
        wxFontData& data = dialog->GetFontData();
        if ( m_seen )
        {
            m_seen->initialFont = data.GetInitialFont();
            m_seen->initialColour = data.GetColour();
            m_seen->timerRunning = m_timer->IsRunning();
        }
        data.SetChosenFont(m_chosen ? *m_chosen : data.GetInitialFont());
        if ( m_colour.IsOk() )
            data.SetColour(m_colour);
        return m_result;
    }

private:
    int m_result;
    std::optional<wxFont> m_chosen;
    wxColour m_colour;
    const wxTimer* m_timer;
    Seen* m_seen;
};

class ExpectColour : public wxExpectModalBase<wxColourDialog, ExpectColour>
{
public:
    ExpectColour(int result, const wxColour& chosen, const wxTimer* timer, Seen* seen = nullptr)
        : m_result(result), m_chosen(chosen), m_timer(timer), m_seen(seen)
    {}

protected:
    int OnInvoked(wxColourDialog* dialog) const override
    {
        if ( m_seen )
        {
            m_seen->initialColour = dialog->GetColourData().GetColour();
            m_seen->title = dialog->GetTitle();
            m_seen->timerRunning = m_timer->IsRunning();
        }
        if ( m_chosen.IsOk() )
            choose(dialog, m_chosen);
        return m_result;
    }

private:
    // GTK's dialog reads its colour back from the native widget when it is
    // confirmed, so that is where the choice must be made.
    static void choose(wxColourDialog* dialog, const wxColour& colour)
    {
#ifdef __WXGTK__
        wxGCC_WARNING_SUPPRESS(deprecated-declarations);
        GtkWidget* selection = gtk_color_selection_dialog_get_color_selection(
            GTK_COLOR_SELECTION_DIALOG(dialog->GetHandle()));
        gtk_color_selection_set_current_rgba(GTK_COLOR_SELECTION(selection), colour);
        wxGCC_WARNING_RESTORE()
#else
        dialog->GetColourData().SetColour(colour);
#endif
    }

    int m_result;
    wxColour m_chosen;
    const wxTimer* m_timer;
    Seen* m_seen;
};

// A display that remembers the last style it was given and may refuse it.
class RecordingDisplay : public wxTextCtrl
{
public:
    RecordingDisplay(wxWindow* parent, long style, bool accepts)
        : wxTextCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, style),
          m_accepts(accepts)
    {}

    bool SetDefaultStyle(const wxTextAttr& style) override
    {
        given = style;
        ++calls;
        return m_accepts && wxTextCtrl::SetDefaultStyle(style);
    }

    wxTextAttr given;
    int calls = 0;

private:
    const bool m_accepts;
};

bool sameFont(const wxFont& a, const wxFont& b)
{
    return a.IsOk() && b.IsOk() && a.GetPointSize() == b.GetPointSize()
        && a.GetWeight() == b.GetWeight() && a.GetStyle() == b.GetStyle()
        && a.GetFaceName() == b.GetFaceName();
}

const long fontFlags = wxTEXT_ATTR_FONT & ~wxTEXT_ATTR_FONT_PIXEL_SIZE;

class Appearance : public WindowTest
{
protected:
    Appearance()
        : bigFont(wxFontInfo(36).Bold().FaceName("DejaVu Serif")),
          smallFont(wxFontInfo(9).FaceName("DejaVu Sans"))
    {}

    // Shown, as the clock is: modal dialogs take it as their parent, and
    // its sizes are those its window manager gives it.
    void SetUp() override
    {
        window->Show();
        ASSERT_TRUE(waitForPaint());
    }

    // Fontti, confirmed with this font and text colour; none leaves its
    // dialog as it opened.
    void chooseFont(const std::optional<wxFont>& font, const wxColour& colour, Seen* seen = nullptr)
    {
#ifdef __WXGTK__
        wxTEST_DIALOG(sendMenuCommand(ID_FONT), ExpectFont(wxID_OK, font, window->timer, seen),
                      ExpectColour(wxID_OK, colour, window->timer));
#else
        wxTEST_DIALOG(sendMenuCommand(ID_FONT),
                      ExpectFont(wxID_OK, font, window->timer, seen, colour));
#endif
    }

    // Tausta, confirmed with this colour; a null one leaves the dialog as it
    // opened.
    void chooseBackground(const wxColour& colour, Seen* seen = nullptr)
    {
        wxTEST_DIALOG(sendMenuCommand(ID_BGCOLOR),
                      ExpectColour(wxID_OK, colour, window->timer, seen));
    }

    // Puts a recording display in the place of the window's own.
    RecordingDisplay* recordDisplay(bool accepts = true)
    {
        RecordingDisplay* recording =
            new RecordingDisplay(window, window->display->GetWindowStyle(), accepts);
        recording->wxTextCtrl::SetDefaultStyle(window->display->GetDefaultStyle());
        recording->WriteText(window->display->GetValue());
        window->GetSizer()->Replace(window->display, recording);
        window->display->Destroy();
        window->display = recording;
        window->Layout();
        return recording;
    }

    // The style of the characters shown at the position.
    wxTextAttr shownStyle(long position)
    {
        wxTextAttr style;
        EXPECT_TRUE(window->display->GetStyle(position, style));
        return style;
    }

    int countWrites(const std::function<void()>& action)
    {
        int writes = 0;
        auto count = [&writes](wxCommandEvent&) { ++writes; };
        window->display->Bind(wxEVT_TEXT, count);
        action();
        window->display->Unbind(wxEVT_TEXT, count);
        return writes;
    }

    const wxFont bigFont;
    const wxFont smallFont;
};

// ----------------------------------------------------------------------------
// Fontti
// ----------------------------------------------------------------------------

TEST_F(Appearance, FontShowsTheWholeTimeInTheChosenFontAndColour)
{
    Seen seen;
    chooseFont(bigFont, *wxRED, &seen);
    EXPECT_TRUE(seen.timerRunning);

    const wxTextAttr& style = window->display->GetDefaultStyle();
    EXPECT_TRUE(sameFont(style.GetFont(), bigFont));
    EXPECT_EQ(style.GetTextColour(), *wxRED);

    // Every character shown was written again in the new style.
    for ( long position : { 0, 3, 7 } )
    {
        SCOPED_TRACE(position);
        const wxTextAttr shown = shownStyle(position);
        EXPECT_TRUE(sameFont(shown.GetFont(), bigFont));
        EXPECT_EQ(shown.GetTextColour(), *wxRED);
    }
}

// Before any choice the time is drawn in the control's own font and colours,
// and that is what the dialogs offer: confirmed as they open, they leave the
// time as the user sees it, not in a font or colour of the dialog's own.
TEST_F(Appearance, FirstDialogsStartFromWhatTheTimeIsDrawnIn)
{
    Seen font;
    chooseFont(std::nullopt, wxNullColour, &font);
    Seen background;
    chooseBackground(wxNullColour, &background);

    const wxFont own = window->display->GetFont();
    ASSERT_TRUE(font.initialFont.IsOk());
    EXPECT_EQ(font.initialFont.GetFractionalPointSize(), own.GetFractionalPointSize());
    EXPECT_EQ(font.initialFont.GetWeight(), own.GetWeight());
    // A face the system lists, which the dialog can show as chosen.
    EXPECT_TRUE(wxFontEnumerator::IsValidFacename(font.initialFont.GetFaceName()))
        << font.initialFont.GetFaceName();
    EXPECT_EQ(font.initialColour, window->display->GetForegroundColour());
    EXPECT_EQ(background.initialColour, window->display->GetBackgroundColour());

    const wxTextAttr& style = window->display->GetDefaultStyle();
    EXPECT_TRUE(sameFont(style.GetFont(), font.initialFont));
    EXPECT_EQ(style.GetTextColour(), window->display->GetForegroundColour());
    EXPECT_EQ(style.GetBackgroundColour(), window->display->GetBackgroundColour());
}

TEST_F(Appearance, FontSizesTheDisplayForTheWidestTimeAndRefitsTheWindow)
{
    const wxSize before = window->GetSize();
    chooseFont(bigFont, *wxBLUE);
    ASSERT_TRUE(waitForPaint());

    wxSize text;
    window->display->GetTextExtent("88:88:88", &text.x, &text.y, nullptr, nullptr, &bigFont);
    // The control's frame and margins need room beyond the text itself.
    const wxSize needed = window->display->GetMinSize();
    EXPECT_GT(needed.x, text.x);
    EXPECT_GT(needed.y, text.y);

    const wxSize grown = window->GetSize();
    EXPECT_GT(grown.x, before.x);
    EXPECT_GT(grown.y, before.y);
    EXPECT_GE(window->display->GetSize().x, needed.x);
    EXPECT_GE(window->display->GetSize().y, needed.y);

    // A smaller font shrinks the window again.
    chooseFont(smallFont, *wxBLUE);
    ASSERT_TRUE(waitForPaint());
    EXPECT_LT(window->GetSize().x, grown.x);
    EXPECT_LT(window->GetSize().y, grown.y);
}

TEST_F(Appearance, FontDialogConfirmedWithoutAFontChangesNothing)
{
    RecordingDisplay* display = recordDisplay();
    const wxSize minSize = display->GetMinSize();
    const wxString text = display->GetValue();

    const wxFont noFonts[] = {
        // No font at all.
        wxNullFont,
#ifdef __WXGTK__
        // What GTK's dialog hands back when a family was typed but not picked.
        wxFont(wxNativeFontInfo()),
#endif
    };
    for ( const wxFont& noFont : noFonts )
    {
        const int writes = countWrites([&] {
            wxTEST_DIALOG(sendMenuCommand(ID_FONT), ExpectFont(wxID_OK, noFont, window->timer));
        });

        EXPECT_EQ(display->calls, 0);
        EXPECT_EQ(writes, 0);
        EXPECT_EQ(display->GetMinSize(), minSize);
        EXPECT_EQ(display->GetValue(), text);
    }
}

TEST_F(Appearance, FontStartsFromAndKeepsTheStyleSetBefore)
{
    chooseBackground(*wxYELLOW);
    chooseFont(bigFont, *wxRED);

    // Paragraph settings that only the toolkit's default style carries.
    wxTextAttr paragraph = window->display->GetDefaultStyle();
    paragraph.SetAlignment(wxTEXT_ALIGNMENT_CENTRE);
    wxArrayInt tabs;
    tabs.Add(40);
    paragraph.SetTabs(tabs);
    paragraph.SetLeftIndent(3, 2);
    paragraph.SetRightIndent(4);
    window->display->SetDefaultStyle(paragraph);

    Seen seen;
    chooseFont(smallFont, *wxGREEN, &seen);

    EXPECT_TRUE(sameFont(seen.initialFont, bigFont));
    EXPECT_EQ(seen.initialColour, *wxRED);

    const wxTextAttr& style = window->display->GetDefaultStyle();
    EXPECT_TRUE(sameFont(style.GetFont(), smallFont));
    EXPECT_EQ(style.GetTextColour(), *wxGREEN);
    EXPECT_EQ(style.GetBackgroundColour(), *wxYELLOW);
    EXPECT_EQ(style.GetAlignment(), wxTEXT_ALIGNMENT_CENTRE);
    ASSERT_EQ(style.GetTabs().size(), 1u);
    EXPECT_EQ(style.GetTabs()[0], 40);
    EXPECT_EQ(style.GetLeftIndent(), 3);
    EXPECT_EQ(style.GetLeftSubIndent(), 2);
    EXPECT_EQ(style.GetRightIndent(), 4);
}

#ifdef __WXGTK__
// GTK's font dialog has no colour: the text colour is asked for separately,
// and cancelling that keeps the colour the text had.
TEST_F(Appearance, TextColourHasItsOwnDialogOnGtk)
{
    Seen seen;
    RecordingDisplay* display = recordDisplay();
    wxTEST_DIALOG(sendMenuCommand(ID_FONT), ExpectFont(wxID_OK, bigFont, window->timer),
                  ExpectColour(wxID_CANCEL, *wxRED, window->timer, &seen));

    EXPECT_EQ(seen.initialColour, window->display->GetForegroundColour());
    EXPECT_EQ(seen.title, wxString::FromUTF8("Tekstin väri"));
    // The font is taken; no colour is claimed that nobody chose.
    EXPECT_TRUE(sameFont(display->given.GetFont(), bigFont));
    EXPECT_FALSE(display->given.HasTextColour());

    chooseFont(bigFont, *wxBLUE);
    wxTEST_DIALOG(sendMenuCommand(ID_FONT), ExpectFont(wxID_OK, smallFont, window->timer),
                  ExpectColour(wxID_CANCEL, *wxRED, window->timer, &seen));
    EXPECT_EQ(seen.initialColour, *wxBLUE);
    EXPECT_EQ(display->given.GetTextColour(), *wxBLUE);
    EXPECT_TRUE(sameFont(display->given.GetFont(), smallFont));
}
#endif

TEST_F(Appearance, TicksWriteInTheChosenStyle)
{
    chooseFont(bigFont, *wxRED);
    chooseBackground(*wxYELLOW);

    window->display->ChangeValue("12:34:56");
    window->display->SetDefaultStyle(window->display->GetDefaultStyle());
    window->showTime(todayAt("12:34:57"));

    const wxTextAttr seconds = shownStyle(7);
    EXPECT_TRUE(sameFont(seconds.GetFont(), bigFont));
    EXPECT_EQ(seconds.GetTextColour(), *wxRED);
    EXPECT_EQ(seconds.GetBackgroundColour(), *wxYELLOW);
}

// ----------------------------------------------------------------------------
// Tausta
// ----------------------------------------------------------------------------

TEST_F(Appearance, BackgroundGoesBehindTheWholeTimeAndKeepsTheSize)
{
    chooseFont(bigFont, *wxRED);
    ASSERT_TRUE(waitForPaint());
    const wxSize windowSize = window->GetSize();
    const wxSize minSize = window->display->GetMinSize();
    const wxColour before = window->display->GetDefaultStyle().GetBackgroundColour();

    Seen seen;
    chooseBackground(*wxYELLOW, &seen);
    ASSERT_TRUE(waitForPaint());

    EXPECT_EQ(seen.initialColour, before);
    EXPECT_EQ(seen.title, wxString::FromUTF8("Taustaväri"));
    EXPECT_TRUE(seen.timerRunning);

    const wxTextAttr& style = window->display->GetDefaultStyle();
    EXPECT_EQ(style.GetBackgroundColour(), *wxYELLOW);
    EXPECT_TRUE(sameFont(style.GetFont(), bigFont));
    EXPECT_EQ(style.GetTextColour(), *wxRED);
    for ( long position : { 0, 3, 7 } )
    {
        SCOPED_TRACE(position);
        const wxTextAttr shown = shownStyle(position);
        EXPECT_EQ(shown.GetBackgroundColour(), *wxYELLOW);
        EXPECT_TRUE(sameFont(shown.GetFont(), bigFont));
    }
    EXPECT_EQ(window->GetSize(), windowSize);
    EXPECT_EQ(window->display->GetMinSize(), minSize);
}

TEST_F(Appearance, FirstBackgroundSetsOnlyTheBackground)
{
    RecordingDisplay* display = recordDisplay();
    chooseBackground(*wxCYAN);

    EXPECT_EQ(display->given.GetFlags(), wxTEXT_ATTR_BACKGROUND_COLOUR);
    EXPECT_EQ(display->given.GetBackgroundColour(), *wxCYAN);
}

// ----------------------------------------------------------------------------
// Fontti and Tausta alike
// ----------------------------------------------------------------------------

// Fontti and Tausta meet a cancelled, an unchanged and a refused choice alike,
// so each case runs for both. Fontti's choice is the big font in red, Tausta's
// a yellow background.
struct StyleCommand
{
    const char* name;
    int id;
    // Logged, in UTF-8, when the display refuses the new style.
    const char* refusal;
};

void PrintTo(const StyleCommand& command, std::ostream* out)
{
    *out << command.name;
}

const StyleCommand styleCommands[] = {
    { "Fontti", ID_FONT, "Noksuruutu ei ottanut uutta fonttia vastaan." },
    { "Tausta", ID_BGCOLOR, "Noksuruutu ei ottanut uutta taustaväriä vastaan." },
};

class StyleDialogs : public Appearance, public testing::WithParamInterface<StyleCommand>
{
protected:
    bool isFont() const { return GetParam().id == ID_FONT; }

    // The command, its dialogs confirmed with its choice.
    void choose()
    {
        if ( isFont() )
            chooseFont(bigFont, *wxRED);
        else
            chooseBackground(*wxYELLOW);
    }

    // The command, its dialogs confirmed as they were opened.
    void confirmUnchanged()
    {
        if ( isFont() )
            chooseFont(std::nullopt, wxNullColour);
        else
            chooseBackground(wxNullColour);
    }

    // The command, its first dialog cancelled with another choice made in it.
    void cancel(Seen* seen)
    {
        if ( isFont() )
        {
            wxTEST_DIALOG(sendMenuCommand(ID_FONT),
                          ExpectFont(wxID_CANCEL, smallFont, window->timer, seen));
        }
        else
        {
            wxTEST_DIALOG(sendMenuCommand(ID_BGCOLOR),
                          ExpectColour(wxID_CANCEL, *wxGREEN, window->timer, seen));
        }
    }

    // The colour chosen: the text's for Fontti, the background's for Tausta.
    wxColour chosenColour() const { return isFont() ? *wxRED : *wxYELLOW; }

    // Checks that the style sets the choice, and marks it as set.
    void expectChoice(const wxTextAttr& style)
    {
        if ( isFont() )
        {
            EXPECT_EQ(style.GetFlags() & fontFlags, fontFlags);
            EXPECT_TRUE(sameFont(style.GetFont(), bigFont));
            EXPECT_TRUE(style.HasTextColour());
            EXPECT_EQ(style.GetTextColour(), chosenColour());
        }
        else
        {
            EXPECT_TRUE(style.HasBackgroundColour());
            EXPECT_EQ(style.GetBackgroundColour(), chosenColour());
        }
    }

    // Checks the display's minimum size against the one it had: Fontti sizes
    // the display for its font, Tausta keeps the size.
    void expectSizedFrom(const wxSize& before)
    {
        if ( isFont() )
            EXPECT_GT(window->display->GetMinSize().x, before.x);
        else
            EXPECT_EQ(window->display->GetMinSize(), before);
    }
};

TEST_P(StyleDialogs, CancelledChangesNothing)
{
    choose();
    RecordingDisplay* display = recordDisplay();
    display->SetMinSize(wxSize(50, 20));
    const wxSize minSize = display->GetMinSize();
    const wxSize windowSize = window->GetSize();
    const wxString text = display->GetValue();

    Seen seen;
    const int writes = countWrites([&] { cancel(&seen); });

    // The dialog opened with the choice made before.
    EXPECT_EQ(seen.initialColour, chosenColour());
    EXPECT_EQ(display->calls, 0);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(display->GetMinSize(), minSize);
    EXPECT_EQ(window->GetSize(), windowSize);
    EXPECT_EQ(display->GetValue(), text);
}

TEST_P(StyleDialogs, UnchangedDialogStillSetsAndRewrites)
{
    choose();
    RecordingDisplay* display = recordDisplay();
    display->SetMinSize(wxSize(10, 10));

    const int writes = countWrites([this] { confirmUnchanged(); });

    EXPECT_EQ(display->calls, 1);
    expectChoice(display->given);
    expectSizedFrom(wxSize(10, 10));
    EXPECT_GT(writes, 0);
}

// After the user's choices, a dialog confirmed as it opened changes nothing
// the user sees: the font, its size and colour, the background and the
// window's size all stay.
TEST_P(StyleDialogs, ConfirmedAsOpenedKeepsTheLook)
{
    chooseFont(bigFont, *wxRED);
    chooseBackground(*wxYELLOW);
    ASSERT_TRUE(waitForPaint());
    const wxSize windowSize = window->GetSize();
    const wxSize minSize = window->display->GetMinSize();

    confirmUnchanged();

    const wxTextAttr& style = window->display->GetDefaultStyle();
    EXPECT_TRUE(sameFont(style.GetFont(), bigFont));
    EXPECT_EQ(style.GetTextColour(), *wxRED);
    EXPECT_EQ(style.GetBackgroundColour(), *wxYELLOW);
    EXPECT_EQ(window->display->GetMinSize(), minSize);
    EXPECT_EQ(window->GetSize(), windowSize);
}

TEST_P(StyleDialogs, RefusedStyleIsReportedAndTheRestStillDone)
{
    RecordingDisplay* display = recordDisplay(false);
    display->SetMinSize(wxSize(10, 10));
    LogCapture log;

    const int writes = countWrites([this] { choose(); });

    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].level, wxLOG_Error);
    EXPECT_EQ(log.messages()[0].text, wxString::FromUTF8(GetParam().refusal));
    EXPECT_EQ(display->calls, 1);
    expectSizedFrom(wxSize(10, 10));
    EXPECT_GT(writes, 0);
}

INSTANTIATE_TEST_SUITE_P(Appearance, StyleDialogs, testing::ValuesIn(styleCommands),
                         [](const testing::TestParamInfo<StyleCommand>& info) {
                             return info.param.name;
                         });

} // anonymous namespace

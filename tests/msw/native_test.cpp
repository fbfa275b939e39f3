// SPDX-License-Identifier: MIT
// The Windows glue: a selection made backwards across a tick, and what was
// copied still on the clipboard after the program has ended.

#include "main.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/init.h>
#include <wx/textctrl.h>

#include <wx/msw/wrapwin.h>

#include <cstdlib>
#include <ostream>

namespace
{

// A selection from its anchor to its caret, as the user makes it.
struct Backwards
{
    const char* name;
    long anchor;
    long caret;
    const char* selected; // after the tick
};

void PrintTo(const Backwards& s, std::ostream* out)
{
    *out << "anchor " << s.anchor << ", caret " << s.caret;
}

const Backwards backwards[] = {
    // Shift+Left twice from the end.
    { "Seconds", 8, 6, "00" },
    { "AcrossSegments", 7, 1, "0:00:0" },
    // Shift+Home from the end.
    { "All", 8, 0, "00:00:00" },
};

class BackwardsSelection : public testing::TestWithParam<Backwards>
{
protected:
    TimeZone zone{ "UTC0" };
};

// The rich edit control tells where a selection begins and ends, not which
// way it was made: the same characters stay selected, and the selection
// comes back forwards.
TEST_P(BackwardsSelection, TheTickKeepsTheSelectedCharacters)
{
    const Backwards& s = GetParam();
    TestWindow* const window = new TestWindow;
    window->showTime(todayAt("23:59:59"));
    // As the keyboard selects: from the anchor, with the caret moving.
    ::SendMessage(window->display->GetHWND(), EM_SETSEL, s.anchor, s.caret);

    window->showTime(todayAt("00:00:00"));

    long from = -1, to = -1;
    window->display->GetSelection(&from, &to);
    EXPECT_EQ(window->display->GetValue(), "00:00:00");
    EXPECT_EQ(from, s.caret);
    EXPECT_EQ(to, s.anchor);
    EXPECT_EQ(window->display->GetStringSelection(), s.selected);

    destroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(Selections, BackwardsSelection, testing::ValuesIn(backwards),
                         [](const testing::TestParamInfo<Backwards>& info) {
                             return info.param.name;
                         });

// What the clipboard holds as text, or "(nothing)".
wxString clipboardText()
{
    wxTextDataObject text;
    if ( !wxTheClipboard->Open() )
        return "(not opened)";
    const bool has = wxTheClipboard->GetData(text);
    wxTheClipboard->Close();
    return has ? text.GetText() : wxString("(nothing)");
}

// The time copied with Ctrl+C, then the program ended as the toolkit ends
// it: the window gone, the application's OnExit, the toolkit cleaned up
// (unloading the rich edit control's library, and COM after it), the
// process ended.
void copyTheTimeAndEnd()
{
    TimeZone zone("UTC0");
    NoksuApp* const app = new NoksuApp;
    TestWindow* const window = new TestWindow;
    window->showTime(todayAt("12:34:56"));
    window->display->SelectAll();
    window->display->Copy();
    destroyWindow(window);

    const int status = app->OnExit();
    wxEntryCleanup();
    std::exit(status);
}

TEST(Clipboard, HoldsTheCopiedTimeAfterTheProgramEnds)
{
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxTextDataObject("before"));
    wxTheClipboard->Close();

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(copyTheTimeAndEnd(), testing::ExitedWithCode(0), "");

    EXPECT_EQ(clipboardText(), "12:34:56");
}

} // anonymous namespace

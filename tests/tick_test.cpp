// SPDX-License-Identifier: MIT
// The clock tick: which segments of the shown time it replaces, in which time
// zone, and what becomes of the user's selection and of a copy.

#include "testing.h"

#include <gtest/gtest.h>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/textctrl.h>

#include <ostream>
#include <string>

std::ostream& operator<<(std::ostream& out, const Segment& segment)
{
    return out << "[" << segment.start << "," << segment.end << ")";
}

void PrintTo(const Transition& t, std::ostream* out)
{
    *out << '"' << t.shown << "\" -> \"" << t.now << '"';
}

namespace
{

const Segment hours{ 0, 3 };
const Segment minutes{ 3, 6 };
const Segment seconds{ 6, 8 };

} // anonymous namespace

const std::vector<Transition> transitions = {
    { "SameSecond", "12:34:56", "12:34:56", {} },
    { "NextSecond", "12:34:56", "12:34:57", { seconds } },
    { "NextMinute", "12:34:59", "12:35:00", { minutes, seconds } },
    { "NextHour", "12:59:59", "13:00:00", { hours, minutes, seconds } },
    { "Midnight", "23:59:59", "00:00:00", { hours, minutes, seconds } },
    // Segments are compared by position, not by the digits they share.
    { "RepeatedDigits", "10:10:10", "10:10:11", { seconds } },
    { "AllDigitsAlike", "11:11:11", "11:11:12", { seconds } },
    // Ticks held up: the seconds in between never appear.
    { "HeldUpTicks", "12:34:56", "12:35:03", { minutes, seconds } },
    // The clock set back, or daylight saving time ending.
    { "ClockSetBack", "12:35:00", "12:34:59", { minutes, seconds } },
    { "FallBackHour", "03:00:00", "02:00:00", { hours } },
    // A text cut short differs wherever it stops short.
    { "CutInMinutes", "12:34", "12:34:56", { minutes, seconds } },
    { "CutBeforeSeconds", "12:34:", "12:34:56", { seconds } },
    { "Empty", "", "12:34:56", { hours, minutes, seconds } },
};

std::string transitionName(const testing::TestParamInfo<Transition>& info)
{
    return info.param.name;
}

namespace
{

class Tick : public testing::TestWithParam<Transition>
{
protected:
    TimeZone zone{ "UTC0" };
};

TEST_P(Tick, ChangedSegmentsInOrder)
{
    const Transition& t = GetParam();
    EXPECT_EQ(changedSegments(t.shown, t.now), t.changed);
}

TEST_P(Tick, ShowsTheNewTime)
{
    const Transition& t = GetParam();
    TestWindow* const window = new TestWindow;
    window->display->ChangeValue(t.shown);

    window->showTime(todayAt(t.now));

    EXPECT_EQ(window->display->GetValue(), t.now);
    destroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(Transitions, Tick, testing::ValuesIn(transitions), transitionName);

// The system's time zone changes between two ticks: the next second is shown
// in the new zone, and so is the way back. Zones half an hour off change the
// minutes too.
TEST(TimeZoneChange, TheNextSecondIsShownInTheNewZone)
{
    // clang-format off
    const struct { const char* rule; const char* shown; } changes[] = {
        { "EET-2", "14:34:57" },
        { "UTC0", "12:34:58" },
        { "IST-5:30", "18:04:59" },
        { "MIT9:30", "03:05:00" },
        { "UTC0", "12:35:01" },
    };
    // clang-format on
    TimeZone zone("UTC0");
    TestWindow* const window = new TestWindow;
    wxDateTime time(time_t(1781526896)); // 2026-06-15 12:34:56 UTC
    window->showTime(time);
    ASSERT_EQ(window->display->GetValue(), "12:34:56");

    for ( const auto& change : changes )
    {
        TimeZone::changeTo(change.rule);
        time += wxTimeSpan::Second();
        window->showTime(time);
        EXPECT_EQ(window->display->GetValue(), change.shown)
            << "after the change to " << change.rule;
    }

    destroyWindow(window);
}

// ----------------------------------------------------------------------------
// the user's selection
// ----------------------------------------------------------------------------

struct Selection
{
    const char* name;
    long from;
    long to;
    const char* selected; // after the tick
};

void PrintTo(const Selection& s, std::ostream* out)
{
    *out << "[" << s.from << "," << s.to << ")";
}

// The tick to midnight replaces every segment, so each end stands inside or
// at an end of a replaced segment.
// clang-format off
const Selection selections[] = {
    { "NoneAtTheStart", 0, 0, "" },
    { "NoneBetweenDigits", 4, 4, "" },
    { "NoneAtTheEnd", 8, 8, "" },
    { "Seconds", 6, 8, "00" },
    { "AcrossSegments", 1, 7, "0:00:0" },
    { "All", 0, 8, "00:00:00" },
};
// clang-format on

class KeptSelection : public testing::TestWithParam<Selection>
{
protected:
    TimeZone zone{ "UTC0" };
};

// The same characters stay selected, and now hold the new time; where
// nothing is selected, the insertion point stays.
TEST_P(KeptSelection, TheTickKeepsTheSelectedCharacters)
{
    const Selection& s = GetParam();
    TestWindow* const window = new TestWindow;
    window->showTime(todayAt("23:59:59"));
    window->display->SetSelection(s.from, s.to);

    window->showTime(todayAt("00:00:00"));

    long from = -1, to = -1;
    window->display->GetSelection(&from, &to);
    EXPECT_EQ(window->display->GetValue(), "00:00:00");
    EXPECT_EQ(from, s.from);
    EXPECT_EQ(to, s.to);
    EXPECT_EQ(window->display->GetStringSelection(), s.selected);

    destroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(Selections, KeptSelection, testing::ValuesIn(selections),
                         [](const testing::TestParamInfo<Selection>& info) {
                             return info.param.name;
                         });

// What is copied after a tick is the time shown then.
TEST(Copy, GivesTheTimeShownAfterATick)
{
    TimeZone zone("UTC0");
    TestWindow* const window = new TestWindow;
    window->showTime(todayAt("12:34:56"));
    window->display->SelectAll();
    window->showTime(todayAt("12:34:57"));

    window->display->Copy();
    wxTextDataObject copied;
    ASSERT_TRUE(wxTheClipboard->Open());
    EXPECT_TRUE(wxTheClipboard->GetData(copied));
    wxTheClipboard->Close();
    EXPECT_EQ(copied.GetText(), "12:34:57");

    destroyWindow(window);
}

// In a zone with summer time, a day may have no midnight: the times are taken
// in a zone without.
TEST(TimeText, IsTheLocalTimeOnThe24HourClock)
{
    TimeZone zone("EET-2");
    // clang-format off
    const struct { int hour, minute, second; const char* text; } times[] = {
        { 0, 0, 0, "00:00:00" },
        { 9, 5, 7, "09:05:07" },
        { 14, 20, 5, "14:20:05" },
        { 23, 59, 59, "23:59:59" },
    };
    // clang-format on
    for ( const auto& t : times )
    {
        const wxDateTime local(
            wxDateTime::Today().SetHour(t.hour).SetMinute(t.minute).SetSecond(t.second));
        EXPECT_EQ(timeText(local), t.text);
    }
}

} // anonymous namespace

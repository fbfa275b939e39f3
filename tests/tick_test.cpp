// SPDX-License-Identifier: MIT
// The clock tick: which segments of the shown time it replaces.

#include "testing.h"

#include <gtest/gtest.h>

#include <wx/textctrl.h>

#include <cstdlib>
#include <ctime>

#include <ostream>
#include <string>

// Lets failures print the segments.
std::ostream& operator<<(std::ostream& out, const Segment& segment)
{
    return out << "[" << segment.start << "," << segment.end << ")";
}

namespace
{

const Segment hours{ 0, 3 };
const Segment minutes{ 3, 6 };
const Segment seconds{ 6, 8 };

struct Transition
{
    const char* name;
    const char* shown;
    const char* now;
    std::vector<Segment> changed;
};

void PrintTo(const Transition& t, std::ostream* out)
{
    *out << '"' << t.shown << "\" -> \"" << t.now << '"';
}

const Transition transitions[] = {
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

// Runs the C library in the time zone given by the TZ rule, and then lets the
// system's zone change under it the way the system changes it: without a
// word to the running program. Restores the zone it found.
class TimeZone
{
public:
    explicit TimeZone(const char* rule)
    {
        const char* const found = getenv("TZ");
        m_hadZone = found != nullptr;
        if ( m_hadZone )
            m_found = found;
        setenv("TZ", rule, 1);
        tzset();
    }

    ~TimeZone()
    {
        if ( m_hadZone )
            setenv("TZ", m_found.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    static void changeTo(const char* rule) { setenv("TZ", rule, 1); }

private:
    bool m_hadZone;
    std::string m_found;

    wxDECLARE_NO_COPY_CLASS(TimeZone);
};

// The texts are times of day in a zone without summer time, which every
// day has exactly once.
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

// The display is only written where the time changed, and ends up showing it.
TEST_P(Tick, ReplacesOnlyTheChangedSegments)
{
    const Transition& t = GetParam();
    TestWindow* const window = new TestWindow;
    window->display->ChangeValue(t.shown);

    int writes = 0;
    window->display->Bind(wxEVT_TEXT, [&writes](wxCommandEvent&) { ++writes; });
    window->showTime(todayAt(t.now));

    EXPECT_EQ(writes, int(t.changed.size()));
    EXPECT_EQ(window->display->GetValue(), t.now);

    destroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(Transitions, Tick, testing::ValuesIn(transitions),
                         [](const testing::TestParamInfo<Transition>& info) {
                             return info.param.name;
                         });

// The system's time zone changes between two ticks: the next second is shown
// in the new zone, replacing only the segments that differ, and so is the way
// back. Zones half an hour off change the minutes too.
TEST(TimeZoneChange, TheNextSecondIsShownInTheNewZone)
{
    // clang-format off
    const struct { const char* rule; const char* shown; int writes; } changes[] = {
        { "EET-2", "14:34:57", 2 },
        { "UTC0", "12:34:58", 2 },
        { "<+0530>-5:30", "18:04:59", 3 },
        { "<-0930>9:30", "03:05:00", 3 },
        { "UTC0", "12:35:01", 3 },
    };
    // clang-format on
    TimeZone zone("UTC0");
    TestWindow* const window = new TestWindow;
    wxDateTime time(time_t(1781526896)); // 2026-06-15 12:34:56 UTC
    window->showTime(time);
    ASSERT_EQ(window->display->GetValue(), "12:34:56");

    int writes = 0;
    window->display->Bind(wxEVT_TEXT, [&writes](wxCommandEvent&) { ++writes; });
    for ( const auto& change : changes )
    {
        TimeZone::changeTo(change.rule);
        time += wxTimeSpan::Second();
        writes = 0;
        window->showTime(time);
        EXPECT_EQ(window->display->GetValue(), change.shown)
            << "after the change to " << change.rule;
        EXPECT_EQ(writes, change.writes) << "after the change to " << change.rule;
    }

    destroyWindow(window);
}

TEST(TimeText, IsTheLocalTimeOnThe24HourClock)
{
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

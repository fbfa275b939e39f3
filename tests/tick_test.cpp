// SPDX-License-Identifier: MIT
// The clock tick: which segments of the shown time it replaces, and what the
// user's selection and a screen reader make of it.

#include "testing.h"

#include <gtest/gtest.h>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>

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

// The display's GTK view and its text.
GtkTextView* textView(wxTextCtrl* display)
{
    return GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(display->GetHandle())));
}

GtkTextBuffer* textBuffer(wxTextCtrl* display)
{
    return gtk_text_view_get_buffer(textView(display));
}

// What the display's accessible, and through it a screen reader, is told
// while this watches it. The accessible may outlive the display here.
class AccessibleEvents
{
public:
    explicit AccessibleEvents(wxTextCtrl* display)
        : m_accessible(
            ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(GTK_WIDGET(textView(display))))))
    {
        g_signal_connect(m_accessible, "text-changed::delete", G_CALLBACK(onDelete), this);
        g_signal_connect(m_accessible, "text-changed::insert", G_CALLBACK(onInsert), this);
        g_signal_connect(m_accessible, "text-caret-moved", G_CALLBACK(onCaretMoved), this);
        g_signal_connect(m_accessible, "text-selection-changed", G_CALLBACK(onSelectionChanged),
                         this);
    }

    ~AccessibleEvents()
    {
        g_signal_handlers_disconnect_by_data(m_accessible, this);
        g_object_unref(m_accessible);
    }

    std::vector<Segment> deleted;
    std::vector<Segment> inserted;
    int caretMoves = 0;
    int selectionChanges = 0;

private:
    static void onDelete(AtkObject*, gint start, gint length, AccessibleEvents* self)
    {
        self->deleted.push_back({ start, start + length });
    }

    static void onInsert(AtkObject*, gint start, gint length, AccessibleEvents* self)
    {
        self->inserted.push_back({ start, start + length });
    }

    static void onCaretMoved(AtkObject*, gint, AccessibleEvents* self) { ++self->caretMoves; }

    static void onSelectionChanged(AtkObject*, AccessibleEvents* self) { ++self->selectionChanges; }

    AtkObject* const m_accessible;

    wxDECLARE_NO_COPY_CLASS(AccessibleEvents);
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

// The display is only written where the time changed, and ends up showing it;
// a screen reader hears of each segment written.
TEST_P(Tick, ReplacesOnlyTheChangedSegments)
{
    const Transition& t = GetParam();
    TestWindow* const window = new TestWindow;
    window->display->ChangeValue(t.shown);

    {
        AccessibleEvents told(window->display);
        window->showTime(todayAt(t.now));
        EXPECT_EQ(told.inserted, t.changed);
    }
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

    for ( const auto& change : changes )
    {
        TimeZone::changeTo(change.rule);
        time += wxTimeSpan::Second();
        AccessibleEvents told(window->display);
        window->showTime(time);
        EXPECT_EQ(window->display->GetValue(), change.shown)
            << "after the change to " << change.rule;
        EXPECT_EQ(int(told.inserted.size()), change.writes)
            << "after the change to " << change.rule;
    }

    destroyWindow(window);
}

// ----------------------------------------------------------------------------
// the user's selection
// ----------------------------------------------------------------------------

// Where the user left the view's two marks: the selection's anchor, where it
// was begun, and its caret, where it ends. The two are one where nothing is
// selected.
struct Marks
{
    int anchor;
    int caret;

    bool operator==(const Marks& other) const
    {
        return anchor == other.anchor && caret == other.caret;
    }
};

std::ostream& operator<<(std::ostream& out, const Marks& marks)
{
    return out << "anchor " << marks.anchor << ", caret " << marks.caret;
}

Marks marksOf(wxTextCtrl* display)
{
    GtkTextBuffer* const buffer = textBuffer(display);
    GtkTextIter anchor, caret;
    gtk_text_buffer_get_iter_at_mark(buffer, &anchor, gtk_text_buffer_get_selection_bound(buffer));
    gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
    return { gtk_text_iter_get_offset(&anchor), gtk_text_iter_get_offset(&caret) };
}

// Selects as the user does, with the mouse or the keyboard.
void setMarks(wxTextCtrl* display, const Marks& marks)
{
    GtkTextBuffer* const buffer = textBuffer(display);
    GtkTextIter anchor, caret;
    gtk_text_buffer_get_iter_at_offset(buffer, &anchor, marks.anchor);
    gtk_text_buffer_get_iter_at_offset(buffer, &caret, marks.caret);
    gtk_text_buffer_select_range(buffer, &caret, &anchor);
}

struct Selection
{
    const char* name;
    Marks marks;
    const char* selected; // after the tick
};

void PrintTo(const Selection& s, std::ostream* out)
{
    *out << s.marks;
}

// The tick to midnight replaces every segment, so each mark stands inside or
// at an end of a replaced segment.
const Selection selections[] = {
    { "NoneAtTheStart", { 0, 0 }, "" },
    { "NoneBetweenDigits", { 4, 4 }, "" },
    { "NoneAtTheEnd", { 8, 8 }, "" },
    { "Seconds", { 6, 8 }, "00" },
    // Shift+Left twice from the end.
    { "SecondsBackwards", { 8, 6 }, "00" },
    { "AcrossSegments", { 1, 7 }, "0:00:0" },
    { "AcrossSegmentsBackwards", { 7, 1 }, "0:00:0" },
    // Ctrl+A.
    { "All", { 0, 8 }, "00:00:00" },
    // Shift+Home from the end.
    { "AllBackwards", { 8, 0 }, "00:00:00" },
};

class KeptSelection : public testing::TestWithParam<Selection>
{
protected:
    TimeZone zone{ "UTC0" };
};

// The same characters stay selected, from the same anchor to the same caret,
// and now hold the new time; a screen reader hears the digits change and
// nothing else, neither the caret moving nor the selection going.
TEST_P(KeptSelection, TheTickKeepsAnchorAndCaret)
{
    const Selection& s = GetParam();
    TestWindow* const window = new TestWindow;
    window->showTime(todayAt("23:59:59"));
    setMarks(window->display, s.marks);

    AccessibleEvents told(window->display);
    window->showTime(todayAt("00:00:00"));

    EXPECT_EQ(window->display->GetValue(), "00:00:00");
    EXPECT_EQ(marksOf(window->display), s.marks);
    EXPECT_EQ(window->display->GetStringSelection(), s.selected);
    EXPECT_EQ(told.caretMoves, 0);
    EXPECT_EQ(told.selectionChanges, 0);
    EXPECT_EQ(told.deleted, told.inserted);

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

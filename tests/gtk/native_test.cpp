// SPDX-License-Identifier: MIT
// The GTK glue: the window leaving fullscreen, the tick writing the display's
// buffer itself, and what the user's selection and a screen reader make of
// it.

#include "gtk/textview.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <wx/textctrl.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{

GtkTextBuffer* textBuffer(wxTextCtrl* display)
{
    return gtk_text_view_get_buffer(textView(display));
}

// A window's place and size, for failures.
std::string describe(const wxRect& rect)
{
    return wxString::Format("%dx%d at %d,%d", rect.width, rect.height, rect.x, rect.y)
        .ToStdString();
}

// Notes whether the window has been in fullscreen.
gboolean noteFullscreen(GtkWidget*, GdkEventWindowState* event, bool* seen)
{
    if ( event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN )
        *seen = true;
    return FALSE;
}

class OnGtk : public WindowTest
{};

// openbox, asked as wmctrl or a panel asks it, puts even a window that cannot
// be resized into fullscreen: the clock leaves it at once, for its own size
// and place.
TEST_F(OnGtk, WindowLeavesFullscreenAtOnce)
{
    window->Show();
    ASSERT_TRUE(waitForPaint());
    const wxRect own = window->GetRect();

    GtkWidget* const frame = window->GetHandle();
    bool wasFullscreen = false;
    const gulong watch =
        g_signal_connect(frame, "window-state-event", G_CALLBACK(noteFullscreen), &wasFullscreen);

    gtk_window_fullscreen(GTK_WINDOW(frame));
    EXPECT_TRUE(waitUntil("the window manager to put the clock into fullscreen",
                          [&wasFullscreen] { return wasFullscreen; }));
    const auto isOwnAgain = [this, frame, own] {
        const GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(frame));
        return !(state & GDK_WINDOW_STATE_FULLSCREEN) && window->GetRect() == own;
    };
    EXPECT_TRUE(waitUntil("the clock to be back at its own size and place", isOwnAgain))
        << "at " << describe(window->GetRect()) << " rather than " << describe(own);

    g_signal_handler_disconnect(frame, watch);
}

// ----------------------------------------------------------------------------
// the display's buffer
// ----------------------------------------------------------------------------

// Follows the buffer's text through its insertions and deletions, as the
// buffer announces them, knowing of each character where it stood before
// the watch began, or that it is new.
class BufferEdits
{
public:
    static constexpr int added = -1;

    explicit BufferEdits(wxTextCtrl* display) : m_buffer(textBuffer(display))
    {
        for ( int i = 0; i < gtk_text_buffer_get_char_count(m_buffer); ++i )
            origins.push_back(i);
        g_signal_connect(m_buffer, "insert-text", G_CALLBACK(onInsert), this);
        g_signal_connect(m_buffer, "delete-range", G_CALLBACK(onDelete), this);
    }

    ~BufferEdits() { g_signal_handlers_disconnect_by_data(m_buffer, this); }

    // For each character now, where it stood before, or added.
    std::vector<int> origins;
    // Where the characters deleted stood before.
    std::vector<int> deleted;

private:
    static void onInsert(GtkTextBuffer*, GtkTextIter* where, gchar* text, gint length,
                         BufferEdits* self)
    {
        const int at = gtk_text_iter_get_offset(where);
        self->origins.insert(self->origins.begin() + at, g_utf8_strlen(text, length), added);
    }

    static void onDelete(GtkTextBuffer*, GtkTextIter* start, GtkTextIter* end, BufferEdits* self)
    {
        const auto first = self->origins.begin() + gtk_text_iter_get_offset(start);
        const auto last = self->origins.begin() + gtk_text_iter_get_offset(end);
        for ( auto i = first; i != last; ++i )
        {
            if ( *i != added )
                self->deleted.push_back(*i);
        }
        self->origins.erase(first, last);
    }

    GtkTextBuffer* const m_buffer;

    wxDECLARE_NO_COPY_CLASS(BufferEdits);
};

wxString bufferText(wxTextCtrl* display)
{
    GtkTextBuffer* const buffer = textBuffer(display);
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* const text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    const wxString result = wxString::FromUTF8(text);
    g_free(text);
    return result;
}

class TickInBuffer : public testing::TestWithParam<Transition>
{
protected:
    TimeZone zone{ "UTC0" };
};

// The buffer ends up holding the new time, and the characters of the changed
// segments, those alone, were deleted and written anew: every other
// character is the one that stood there.
TEST_P(TickInBuffer, ReplacesOnlyTheChangedSegments)
{
    const Transition& t = GetParam();
    const int shownLength = int(strlen(t.shown));
    const int nowLength = int(strlen(t.now));
    std::vector<int> origins, deleted;
    for ( int i = 0; i < nowLength; ++i )
        origins.push_back(i);
    for ( const Segment& segment : t.changed )
    {
        for ( int i = int(segment.start); i < int(segment.end); ++i )
        {
            origins[i] = BufferEdits::added;
            if ( i < shownLength )
                deleted.push_back(i);
        }
    }

    TestWindow* const window = new TestWindow;
    window->display->ChangeValue(t.shown);
    {
        BufferEdits edits(window->display);
        window->showTime(todayAt(t.now));

        EXPECT_EQ(bufferText(window->display), t.now);
        EXPECT_EQ(edits.origins, origins);
        std::sort(edits.deleted.begin(), edits.deleted.end());
        EXPECT_EQ(edits.deleted, deleted);
    }

    destroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(Transitions, TickInBuffer, testing::ValuesIn(transitions), transitionName);

// ----------------------------------------------------------------------------
// the user's selection, as the view and a screen reader see it
// ----------------------------------------------------------------------------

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

struct MarkedSelection
{
    const char* name;
    Marks marks;
};

void PrintTo(const MarkedSelection& s, std::ostream* out)
{
    *out << s.marks;
}

// The tick to midnight replaces every segment, so each mark stands inside or
// at an end of a replaced segment.
const MarkedSelection markedSelections[] = {
    { "NoneAtTheStart", { 0, 0 } },
    { "NoneBetweenDigits", { 4, 4 } },
    { "NoneAtTheEnd", { 8, 8 } },
    { "Seconds", { 6, 8 } },
    // Shift+Left twice from the end.
    { "SecondsBackwards", { 8, 6 } },
    { "AcrossSegments", { 1, 7 } },
    { "AcrossSegmentsBackwards", { 7, 1 } },
    // Ctrl+A.
    { "All", { 0, 8 } },
    // Shift+Home from the end.
    { "AllBackwards", { 8, 0 } },
};

class KeptMarks : public testing::TestWithParam<MarkedSelection>
{
protected:
    TimeZone zone{ "UTC0" };
};

// The selection keeps its anchor and its caret, forwards or backwards; a
// screen reader hears each segment's digits change and nothing else, neither
// the caret moving nor the selection going.
TEST_P(KeptMarks, TheTickKeepsAnchorAndCaret)
{
    const MarkedSelection& s = GetParam();
    TestWindow* const window = new TestWindow;
    window->showTime(todayAt("23:59:59"));
    setMarks(window->display, s.marks);

    AccessibleEvents told(window->display);
    window->showTime(todayAt("00:00:00"));

    EXPECT_EQ(marksOf(window->display), s.marks);
    EXPECT_EQ(told.caretMoves, 0);
    EXPECT_EQ(told.selectionChanges, 0);
    const std::vector<Segment> everySegment = { { 0, 3 }, { 3, 6 }, { 6, 8 } };
    EXPECT_EQ(told.deleted, everySegment);
    EXPECT_EQ(told.inserted, everySegment);

    destroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(Selections, KeptMarks, testing::ValuesIn(markedSelections),
                         [](const testing::TestParamInfo<MarkedSelection>& info) {
                             return info.param.name;
                         });

} // anonymous namespace

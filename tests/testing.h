// SPDX-License-Identifier: MIT
// Small helpers shared by the tests: a log target that records what was
// logged, a window whose innards the tests may look at, a fixture that drives
// one, a time zone of the tests' own, and the ticks tried.

#ifndef NOKSU_TESTS_TESTING_H
#define NOKSU_TESTS_TESTING_H

#include "native.h"
#include "window.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/colour.h>
#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/string.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Lets failures print texts.
inline void PrintTo(const wxString& text, std::ostream* out)
{
    *out << '"' << text.utf8_str() << '"';
}

// Lets failures print colours by value.
inline void PrintTo(const wxColour& colour, std::ostream* out)
{
    *out << (colour.IsOk() ? colour.GetAsString(wxC2S_HTML_SYNTAX) : wxString("unset"));
}

// Records every message logged while it is the active target.
class TestLog : public wxLog
{
public:
    struct Message
    {
        wxLogLevel level;
        wxString text;
    };

    const std::vector<Message>& messages() const { return m_messages; }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& text,
                     const wxLogRecordInfo& WXUNUSED(info)) override
    {
        m_messages.push_back({ level, text });
    }

private:
    std::vector<Message> m_messages;
};

// Makes a TestLog the active log target for its lifetime.
class LogCapture
{
public:
    LogCapture() : m_previous(wxLog::SetActiveTarget(&m_log)) {}
    ~LogCapture() { wxLog::SetActiveTarget(m_previous); }

    const std::vector<TestLog::Message>& messages() const { return m_log.messages(); }

private:
    TestLog m_log;
    wxLog* const m_previous;

    wxDECLARE_NO_COPY_CLASS(LogCapture);
};

// The main window, with its members opened up for the tests.
class TestWindow : public Window
{
public:
    TestWindow() : Window("Noksu") {}

    using Window::display;
    using Window::timer;
    using Window::startTimer;
    using Window::showTime;
};

// Runs the C library in the time zone given by the TZ rule, and then lets the
// system's zone change under it the way the system changes it: without a
// word to the running program. Restores the zone it found. The rules are
// those that glibc and the Windows runtime read alike: a name of three
// letters and an offset.
class TimeZone
{
public:
    explicit TimeZone(const char* rule) : m_hadZone(wxGetEnv("TZ", &m_found))
    {
        wxSetEnv("TZ", rule);
        reloadTimeZone();
    }

    ~TimeZone()
    {
        if ( m_hadZone )
            wxSetEnv("TZ", m_found);
        else
            wxUnsetEnv("TZ");
        reloadTimeZone();
    }

    static void changeTo(const char* rule) { wxSetEnv("TZ", rule); }

private:
    wxString m_found;
    const bool m_hadZone;

    wxDECLARE_NO_COPY_CLASS(TimeZone);
};

// A tick from the time shown to the time now, and the segments it changes.
struct Transition
{
    const char* name;
    const char* shown;
    const char* now;
    std::vector<Segment> changed;
};

// The ticks tried (tick_test.cpp), as times of day in a zone without summer
// time, which every day has exactly once.
extern const std::vector<Transition> transitions;

std::string transitionName(const testing::TestParamInfo<Transition>& info);

// Lets failures print the segments and the ticks.
std::ostream& operator<<(std::ostream& out, const Segment& segment);
void PrintTo(const Transition& t, std::ostream* out);

// Today at the time of day in the text, HH:MM:SS.
inline wxDateTime todayAt(const char* text)
{
    wxDateTime time;
    time.ParseFormat(text, "%H:%M:%S", wxDateTime::Today());
    return time;
}

// Whether the window was handed to the toolkit for deletion.
inline bool isDestroyed(wxWindow* window)
{
    return wxPendingDelete.Member(window);
}

// Destroys the window the way the toolkit does and deletes it at once.
void destroyWindow(wxWindow* window);

// Waits until the desktop has dealt with the windows of the test processes
// that ran before this one (in the port's file of tests).
testing::AssertionResult waitForTheDesktop();

// Runs the event loop until the condition holds, or fails when it still does
// not after a deadline far beyond what it should take.
testing::AssertionResult waitUntil(const char* what, const std::function<bool()>& condition);

// A test of a fresh main window, built hidden as the application builds it.
class WindowTest : public testing::Test
{
protected:
    WindowTest() : window(new TestWindow)
    {
        const auto count = [this](wxPaintEvent& event) {
            ++m_paints;
            event.Skip();
        };
        // GTK paints the frame, Windows the display that covers it.
        window->Bind(wxEVT_PAINT, count);
        window->display->Bind(wxEVT_PAINT, count);
    }

    ~WindowTest() override
    {
        if ( window )
            window->Destroy();
        wxTheApp->ProcessIdle();
    }

    // Sends the window a command, as its menu does, and runs what the
    // command left for after it (its dialog).
    void sendMenuCommand(int id)
    {
        sendMenuEvent(id);
        wxTheApp->ProcessPendingEvents();
    }

    // The menu's event alone: what the command leaves for after it is still
    // pending.
    void sendMenuEvent(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(window);
        window->ProcessWindowEvent(event);
    }

    // Waits until the window is painted next. GTK paints a window once it is
    // laid out at the size its window manager gave it, so the sizes read then
    // are the ones on the screen. (Windows lays it out at once.)
    testing::AssertionResult waitForPaint()
    {
        const int paints = m_paints;
        return waitUntil("the window to be painted", [this, paints] { return m_paints > paints; });
    }

    // Closing tests let the toolkit delete the window under the fixture.
    wxWeakRef<TestWindow> window;

private:
    int m_paints = 0;
};

#endif // NOKSU_TESTS_TESTING_H

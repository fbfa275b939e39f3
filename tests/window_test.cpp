// SPDX-License-Identifier: MIT
// The main window: how it is built, where its events go, and how it closes.

#include "testing.h"

#include <gtest/gtest.h>

#include <wx/eventfilter.h>
#include <wx/fontdlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <functional>
#include <ostream>
#include <regex>
#include <string>

namespace
{

class MainWindow : public WindowTest
{
protected:
    void sendTimerEvent(int id)
    {
        wxTimer timer(window, id);
        wxTimerEvent event(timer);
        window->ProcessWindowEvent(event);
    }

    // A shown text that no tick would leave as it is.
    void spoilDisplay() { window->display->ChangeValue("--:--:--"); }

    bool isClosed() const { return isDestroyed(window) && !window->timer->IsRunning(); }
};

// The info box, checked as it is about to be shown.
class ExpectInfoBox : public wxExpectModalBase<wxMessageDialog, ExpectInfoBox>
{
public:
    explicit ExpectInfoBox(wxWindow* parent) : m_parent(parent) {}

protected:
    int OnInvoked(wxMessageDialog* box) const override
    {
        EXPECT_EQ(box->GetParent(), m_parent);
        EXPECT_EQ(box->GetCaption(), "NoksuInfo");
        // The version is the project's, as CMake has it.
        EXPECT_EQ(box->GetMessage(), "Noksu " NOKSU_VERSION " by Ukko Viisari");
        const long buttonsAndIcon = wxOK | wxCANCEL | wxYES_NO | wxHELP | wxICON_MASK;
        EXPECT_EQ(box->GetMessageDialogStyle() & buttonsAndIcon, wxOK | wxICON_INFORMATION);
        return wxID_OK;
    }

private:
    wxWindow* m_parent;
};

// ----------------------------------------------------------------------------
// construction
// ----------------------------------------------------------------------------

TEST_F(MainWindow, IsAMovableFixedSizeFrame)
{
    EXPECT_EQ(window->GetTitle(), "Noksu");

    // clang-format off
    const struct { long flag; bool expected; } flags[] = {
        { wxCAPTION, true },
        { wxSYSTEM_MENU, true },
        { wxMINIMIZE_BOX, true },
        { wxCLOSE_BOX, true },
        { wxRESIZE_BORDER, false },
        { wxMAXIMIZE_BOX, false },
    };
    // clang-format on
    for ( const auto& f : flags )
        EXPECT_EQ(window->HasFlag(f.flag), f.expected) << "style flag " << f.flag;

    // Built hidden: showing it is the application's job.
    EXPECT_FALSE(window->IsShown());
}

TEST_F(MainWindow, HasOneMenuWithTheFourCommands)
{
    wxMenuBar* const bar = window->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 1u);
    EXPECT_EQ(bar->GetMenuLabel(0), "Toiminnot");

    // clang-format off
    const struct { int id; const char* label; } items[] = {
        { ID_FONT, "Fontti" },
        { ID_BGCOLOR, "Tausta" },
        { ID_INFO, "Info" },
        { wxID_SEPARATOR, "" },
        { ID_QUIT, "Sulje" },
    };
    // clang-format on
    const wxMenuItemList& menuItems = bar->GetMenu(0)->GetMenuItems();
    ASSERT_EQ(menuItems.size(), WXSIZEOF(items));

    size_t n = 0;
    for ( const wxMenuItem* item : menuItems )
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(item->GetId(), items[n].id);
        EXPECT_EQ(item->GetItemLabel(), items[n].label); // no mnemonic, no accelerator
        EXPECT_EQ(item->GetKind(),
                  items[n].id == wxID_SEPARATOR ? wxITEM_SEPARATOR : wxITEM_NORMAL);
        EXPECT_EQ(item->GetSubMenu(), nullptr);
        ++n;
    }
}

TEST_F(MainWindow, DisplayShowsTheTimeOfConstructionCentredAndReadOnly)
{
    const wxString before = timeText(wxDateTime::Now());
    TestWindow* const fresh = new TestWindow;
    const wxString after = timeText(wxDateTime::Now());

    const wxString shown = fresh->display->GetValue();
    EXPECT_TRUE(
        std::regex_match(shown.ToStdString(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << shown;
    EXPECT_TRUE(shown == before || shown == after) << shown;

    EXPECT_FALSE(fresh->display->IsEditable());
    EXPECT_TRUE(fresh->display->HasFlag(wxTE_CENTRE));
    EXPECT_EQ(fresh->display->GetNumberOfLines(), 1);
    EXPECT_EQ(fresh->display->GetParent(), fresh);

    destroyWindow(fresh);
}

TEST_F(MainWindow, DisplayFillsTheWholeClientArea)
{
    wxSizer* const sizer = window->GetSizer();
    ASSERT_NE(sizer, nullptr);
    ASSERT_EQ(sizer->GetItemCount(), 1u);

    const wxSizerItem* const item = sizer->GetItem(size_t(0));
    EXPECT_EQ(item->GetWindow(), window->display);
    EXPECT_EQ(item->GetProportion(), 1);
    EXPECT_TRUE(item->GetFlag() & wxEXPAND);
    EXPECT_EQ(item->GetBorder(), 0);
}

// GTK knows the menu bar's height and the window manager's frame only once the
// window is shown; the window must still come up holding the whole display.
TEST_F(MainWindow, ShownWindowHoldsTheWholeTime)
{
    window->Show();
    // A window that never settles still has its sizes checked.
    EXPECT_TRUE(waitForPaint());

    const wxSize needed = window->display->GetMinSize();
    EXPECT_GE(window->display->GetSize().x, needed.x);
    EXPECT_GE(window->display->GetSize().y, needed.y);

    const wxSize text = window->display->GetTextExtent(window->display->GetValue());
    EXPECT_GT(window->display->GetClientSize().x, text.x);
    EXPECT_GE(window->display->GetClientSize().y, text.y);
}

TEST_F(MainWindow, TimerTicksEveryTenthOfASecond)
{
    const wxTimer* const timer = window->timer;
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->IsRunning());
    EXPECT_EQ(timer->GetInterval(), 100);
    EXPECT_FALSE(timer->IsOneShot());
    EXPECT_EQ(timer->GetId(), ID_TIMER);
    EXPECT_EQ(timer->GetOwner(), window);
}

TEST_F(MainWindow, ReportsATimerThatDoesNotStart)
{
    // A timer that refuses to start, as one made before the toolkit is up.
    class DeadTimer : public wxTimer
    {
    public:
        using wxTimer::wxTimer;
        bool Start(int, bool) override { return false; }
    };
    delete window->timer;
    window->timer = new DeadTimer(window, ID_TIMER);
    const wxString shown = window->display->GetValue();

    LogCapture log;
    window->startTimer();

    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].level, wxLOG_Error);
    EXPECT_EQ(log.messages()[0].text, wxString::FromUTF8("Ajastin ei käynnistynyt."));
    EXPECT_EQ(window->display->GetValue(), shown);
}

// ----------------------------------------------------------------------------
// routing
// ----------------------------------------------------------------------------

TEST_F(MainWindow, OnlyItsOwnTimerEventsTick)
{
    spoilDisplay();
    sendTimerEvent(ID_TIMER + 7);
    EXPECT_EQ(window->display->GetValue(), "--:--:--");

    sendTimerEvent(ID_TIMER);
    EXPECT_NE(window->display->GetValue(), "--:--:--");
}

TEST_F(MainWindow, MenuCommandsOutsideTheMenuReachNoHandler)
{
    spoilDisplay();
    // Any dialog shown here fails the test through the harness's hook.
    for ( int id : { ID_TIMER, ID_QUIT + 1, 99 } )
        sendMenuCommand(id);

    EXPECT_FALSE(isDestroyed(window));
    EXPECT_TRUE(window->timer->IsRunning());
    EXPECT_EQ(window->display->GetValue(), "--:--:--");
}

TEST_F(MainWindow, MenuDialogsWaitUntilTheMenuEventIsDone)
{
    // Run inside the menu's event, a modal dialog keeps whatever sent it
    // waiting until it closes: a screen reader that chose the item through
    // the accessibility tree could not read the program meanwhile.
    for ( int id : { ID_FONT, ID_BGCOLOR, ID_INFO } )
    {
        TestWindow* const other = new TestWindow;
        other->Show();
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(other);
        // Any dialog shown here fails the test through the harness's hook.
        other->ProcessWindowEvent(event);
        EXPECT_TRUE(wxTheApp->HasPendingEvents()) << "no dialog to come for " << id;
        // What was to come goes with the window.
        destroyWindow(other);
    }
}

TEST_F(MainWindow, InfoShowsTheInfoBoxEachTime)
{
    // A modal box only takes a shown window as its parent.
    window->Show();
    wxTEST_DIALOG((sendMenuCommand(ID_INFO), sendMenuCommand(ID_INFO)), ExpectInfoBox(window),
                  ExpectInfoBox(window));

    EXPECT_FALSE(isDestroyed(window));
    EXPECT_TRUE(window->timer->IsRunning());
}

// ----------------------------------------------------------------------------
// closing
// ----------------------------------------------------------------------------

TEST_F(MainWindow, QuitClosesAtOnce)
{
    sendMenuCommand(ID_QUIT);

    EXPECT_TRUE(isClosed());
}

TEST_F(MainWindow, EveryCloseRequestClosesWithoutVeto)
{
    for ( int id : { int(wxID_ANY), ID_TIMER, 42 } )
    {
        SCOPED_TRACE(id);
        TestWindow* const other = new TestWindow;
        wxCloseEvent request(wxEVT_CLOSE_WINDOW, id);
        request.SetEventObject(other);
        request.SetCanVeto(true);

        other->ProcessWindowEvent(request);

        EXPECT_FALSE(request.GetVeto());
        EXPECT_TRUE(isDestroyed(other));
        EXPECT_FALSE(other->timer->IsRunning());
        wxTheApp->ProcessIdle();
    }
}

// ----------------------------------------------------------------------------
// the menu's dialogs and closing
// ----------------------------------------------------------------------------

// Any of the menu's dialogs, as it is shown: the action is done while it is
// open, and the dialog answers with the result. A font dialog hands back a
// font, so that its command goes on to what follows it.
class WhileOpen : public wxExpectModalBase<wxDialog, WhileOpen>
{
public:
    WhileOpen(const std::function<void()>& action, int result) : m_action(action), m_result(result)
    {}

protected:
    int OnInvoked(wxDialog* dialog) const override
    {
        m_action();
        if ( wxFontDialog* font = dynamic_cast<wxFontDialog*>(dialog) )
            font->GetFontData().SetChosenFont(wxFontInfo(12));
        return m_result;
    }

private:
    std::function<void()> m_action;
    int m_result;
};

struct DialogCommand
{
    const char* name;
    int id;
};

void PrintTo(const DialogCommand& command, std::ostream* out)
{
    *out << command.name;
}

const DialogCommand dialogCommands[] = {
    { "Fontti", ID_FONT },
    { "Tausta", ID_BGCOLOR },
    { "Info", ID_INFO },
};

// The window is shown, as the clock is: modal dialogs take it as their parent.
class MenuDialog : public MainWindow, public testing::WithParamInterface<DialogCommand>
{
protected:
    void SetUp() override { window->Show(); }

    int id() const { return GetParam().id; }
};

// A close handled before the command's dialog has come: the dialog never
// comes, and the window closes. A screen reader can choose an item and close
// the window in one burst, and so can a person on a busy machine.
TEST_P(MenuDialog, CloseBeforeItsDialogComesShowsNone)
{
    sendMenuEvent(id());
    window->Close();
    // Any dialog shown here fails the test through the harness's hook.
    wxTheApp->ProcessPendingEvents();

    EXPECT_TRUE(isClosed());
    wxTheApp->ProcessIdle();
    EXPECT_FALSE(window) << "the window was not deleted";
}

// Chosen again while its dialog is to come or open, the command shows no
// second dialog; once the dialog is done, it shows one again.
TEST_P(MenuDialog, ShowsOneDialogAtATime)
{
    // Any dialog beyond the one expected fails the test.
    wxTEST_DIALOG((sendMenuEvent(id()), sendMenuCommand(id())),
                  WhileOpen([this] { sendMenuCommand(id()); }, wxID_CANCEL));

    wxTEST_DIALOG(sendMenuCommand(id()), WhileOpen([] {}, wxID_CANCEL));
}

// A close while the dialog is open, as Sulje chosen through the
// accessibility tree: the toolkit, idle in the dialog's loop, must not delete
// the window under it. The window goes once the dialog is done, which
// answers as it was answered; and no dialog follows it.
TEST_P(MenuDialog, CloseWhileItsDialogIsOpenWaitsForIt)
{
    bool keptUnderTheDialog = false;
    const auto closeWhileOpen = [this, &keptUnderTheDialog] {
        window->Close();
        wxTheApp->ProcessIdle();
        keptUnderTheDialog = window;
    };
    wxTEST_DIALOG(sendMenuCommand(id()), WhileOpen(closeWhileOpen, wxID_OK));

    EXPECT_TRUE(keptUnderTheDialog) << "the window was deleted under its dialog";
    EXPECT_TRUE(isClosed());
    wxTheApp->ProcessIdle();
    EXPECT_FALSE(window) << "the window was not deleted";
}

INSTANTIATE_TEST_SUITE_P(Commands, MenuDialog, testing::ValuesIn(dialogCommands),
                         [](const testing::TestParamInfo<DialogCommand>& info) {
                             return info.param.name;
                         });

TEST_F(MainWindow, NoTickAfterClosing)
{
    // Counts the ticks that reach the window from the event loop.
    class TickCounter : public wxEventFilter
    {
    public:
        TickCounter() { wxEvtHandler::AddFilter(this); }
        ~TickCounter() override { wxEvtHandler::RemoveFilter(this); }

        int FilterEvent(wxEvent& event) override
        {
            if ( event.GetEventType() == wxEVT_TIMER && event.GetId() == ID_TIMER )
                ++ticks;
            return Event_Skip;
        }
        int ticks = 0;
    } counter;

    ASSERT_TRUE(waitUntil("a tick while open", [&counter] { return counter.ticks > 0; }));

    const int period = window->timer->GetInterval();
    window->Close(true);
    counter.ticks = 0;

    // A timer of the clock's period, started after closing: had the clock's
    // own timer kept going, it would have ticked before this one ticks twice.
    wxTimer later;
    int laterTicks = 0;
    later.Bind(wxEVT_TIMER, [&laterTicks](wxTimerEvent&) { ++laterTicks; });
    later.Start(period);
    ASSERT_TRUE(waitUntil("two ticks of a timer started after closing",
                          [&laterTicks] { return laterTicks >= 2; }));

    EXPECT_EQ(counter.ticks, 0);
}

} // anonymous namespace

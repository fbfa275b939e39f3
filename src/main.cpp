// SPDX-License-Identifier: MIT
// Noksu: the application.

#include "main.h"
#include "window.h"

#ifdef __WXGTK__
    #include <glib.h>
#endif
#ifdef __WXMSW__
    #include <wx/msw/wrapwin.h>

    #include <ole2.h>
#endif

// The test suite links this file with a main() of its own.
#ifdef NOKSU_NO_MAIN
wxIMPLEMENT_APP_NO_MAIN(NoksuApp);
#else
wxIMPLEMENT_APP(NoksuApp);
#endif

NoksuApp::NoksuApp() : mainWindow(nullptr)
{
    SetAppName("Noksu");
#ifdef __WXGTK__
    // GTK gives the windows the program's name as their Wayland app_id and
    // X11 WM_CLASS name, by which the desktop finds the launcher and its
    // icon. Set before the toolkit starts GTK, which would take argv[0].
    g_set_prgname(NOKSU_APP_ID);
#endif
}

bool NoksuApp::OnInit()
{
    // The toolkit parses its own command line here; --help ends start-up.
    if ( !wxApp::OnInit() )
        return false;

    mainWindow = new Window("Noksu");
    mainWindow->Show(true);
    SetTopWindow(mainWindow);
    return true;
}

#ifdef __WXMSW__
int NoksuApp::OnExit()
{
    // Time copied with Ctrl+C stays with the rich edit control's library
    // until someone pastes it. Handed over to the clipboard now, it can be
    // pasted after the clock has gone; left there, COM's shut-down would
    // ask for it after the toolkit has unloaded that library.
    ::OleFlushClipboard();
    return wxApp::OnExit();
}
#endif

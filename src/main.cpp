// SPDX-License-Identifier: MIT
// Noksu: the application.

#include "main.h"
#include "native.h"
#include "window.h"

// The application's factory, its registration with the toolkit and wxGetApp();
// the process's entry point is in entry.cpp, which the tests go without.
wxIMPLEMENT_APP_NO_MAIN(NoksuApp);

NoksuApp::NoksuApp() : mainWindow(nullptr)
{
    SetAppName("Noksu");
    setProgramName(NOKSU_APP_ID);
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

int NoksuApp::OnExit()
{
    handOverClipboard();
    return wxApp::OnExit();
}

// SPDX-License-Identifier: MIT
// Noksu: the process's entry point, which hands the command line to the
// toolkit (WinMain on Windows, main elsewhere).

#include <wx/app.h>

wxIMPLEMENT_WXWIN_MAIN

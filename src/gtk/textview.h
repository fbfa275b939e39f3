// SPDX-License-Identifier: MIT
// Noksu on GTK: the display's text view, for the GTK glue and its tests.

#ifndef NOKSU_GTK_TEXTVIEW_H
#define NOKSU_GTK_TEXTVIEW_H

#include <gtk/gtk.h>

class wxTextCtrl;

// The GTK view inside the display, a multi-line control.
GtkTextView* textView(const wxTextCtrl* display);

#endif // NOKSU_GTK_TEXTVIEW_H

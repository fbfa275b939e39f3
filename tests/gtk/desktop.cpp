// SPDX-License-Identifier: MIT
// The unit tests' X session: its window manager caught up before a test
// makes windows. In a file of its own: Xlib's type of a window's id has the
// name of the clock's window class.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <vector>

namespace
{

// Whether the window manager has caught up with all that came before: it
// answers a request for a window's frame extents in turn with the rest.
bool windowManagerCaughtUp(Display* display)
{
    const Window root = DefaultRootWindow(display);
    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);

    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(display);

    const auto answered = [display, probe, extents] {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, probe, extents, 0, 4, False, AnyPropertyType, &type, &format,
                           &items, &left, &data);
        if ( data )
            XFree(data);
        return type != None;
    };
    // The answer is a property of a window the toolkit does not know: it is
    // read until it is there.
    const gint64 deadline = g_get_monotonic_time() + gint64{ 10 } * G_USEC_PER_SEC;
    while ( !answered() && g_get_monotonic_time() < deadline )
        g_usleep(10000);
    const bool caughtUp = answered();
    XDestroyWindow(display, probe);
    XFlush(display);
    return caughtUp;
}

// The windows the window manager lists as its own that no longer exist.
std::vector<Window> goneWindows(GdkDisplay* gdkDisplay)
{
    Display* const display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display),
                       XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 1024, False, XA_WINDOW,
                       &type, &format, &items, &left, &data);
    std::vector<Window> gone;
    for ( unsigned long i = 0; i < (type == XA_WINDOW ? items : 0); ++i )
    {
        const Window window = reinterpret_cast<Window*>(data)[i];
        XWindowAttributes attributes;
        gdk_x11_display_error_trap_push(gdkDisplay);
        XGetWindowAttributes(display, window, &attributes);
        if ( gdk_x11_display_error_trap_pop(gdkDisplay) != 0 )
            gone.push_back(window);
    }
    if ( data )
        XFree(data);
    return gone;
}

} // anonymous namespace

// X gives a new program's windows the ids that the windows of the program
// before it had. On a busy machine, openbox at times keeps listing a window
// that was shown and destroyed at once, for good: it then takes the window
// of a later test that gets the same id for the one it knew, and never shows
// it. So a test waits for the manager to catch up with the tests before it,
// and uses up the ids of any window it still lists that is gone, with
// windows it destroys at once, before it makes its own.
testing::AssertionResult waitForTheDesktop()
{
    GdkDisplay* const gdkDisplay = gdk_display_get_default();
    if ( !GDK_IS_X11_DISPLAY(gdkDisplay)
         || !gdk_x11_screen_supports_net_wm_hint(
             gdk_display_get_default_screen(gdkDisplay),
             gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")) )
        return testing::AssertionSuccess();

    Display* const display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    if ( !windowManagerCaughtUp(display) )
        return testing::AssertionFailure() << "the window manager did not answer in 10 s";

    const std::vector<Window> gone = goneWindows(gdkDisplay);
    if ( gone.empty() )
        return testing::AssertionSuccess();
    // Ids are given in turn; one of another program's range is never ours.
    const Window last = *std::max_element(gone.begin(), gone.end());
    std::vector<Window> spent;
    do
        spent.push_back(
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0));
    while ( spent.back() < last && spent.size() < 4096 );
    for ( Window window : spent )
        XDestroyWindow(display, window);
    XFlush(display);
    return testing::AssertionSuccess();
}

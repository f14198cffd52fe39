/*
 * Holds an Xlib connection that creates atoms in advance and reads a window's pixels back from the
 * server. If the display did not open, the pointer stays null: the atom step then does nothing and
 * a grab returns an empty vector. A failed image request also gives an empty vector, so callers
 * check the size before indexing.
 */
#include "ui-window/XServerConnection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
const char* const kAtomNames[] = {
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_TAKE_FOCUS",
    "WM_STATE",
    "WM_CHANGE_STATE",
    "_NET_WM_PING",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "_NET_WM_ICON",
    "_NET_WM_USER_TIME",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_ALLOWED_ACTIONS",
    "_NET_WM_ACTION_CLOSE",
    "_NET_WM_ACTION_FULLSCREEN",
    "_NET_WM_ACTION_MINIMIZE",
    "_NET_WM_ACTION_RESIZE",
    "_NET_WORKAREA",
    "_NET_FRAME_EXTENTS",
    "_NET_ACTIVE_WINDOW",
    "_MOTIF_WM_HINTS",
    "_WIN_HINTS",
    "KWM_WIN_DECORATION",
    "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
    "_XEMBED",
    "_XEMBED_INFO",
    "XdndAware",
    "UTF8_STRING",
};

::Display* asDisplay (void* d) { return static_cast<::Display*> (d); }
} // namespace

XServerConnection::XServerConnection() : display (XOpenDisplay (nullptr)) {}

XServerConnection::~XServerConnection()
{
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

void XServerConnection::internWindowManagerAtoms()
{
    if (display == nullptr)
        return;
    // False makes the server create a missing name; an existing atom is only looked up, so
    // repeating this is harmless.
    for (const char* name : kAtomNames)
        XInternAtom (asDisplay (display), name, False);
    XSync (asDisplay (display), False);
}

std::vector<std::uint32_t> XServerConnection::grab (unsigned long window, int x, int y, int width, int height)
{
    std::vector<std::uint32_t> pixels;
    if (display == nullptr)
        return pixels;

    // Waits for this connection's requests only: painting another connection has yet to send can
    // be missing from the grab.
    XSync (asDisplay (display), False);
    XImage* image =
        XGetImage (asDisplay (display), (Window) window, x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;

    pixels.reserve ((size_t) width * (size_t) height);
    // Rows run from the top, so (5, 44) in a grab 1100 wide is at 44 * 1100 + 5 = 48405. The mask
    // keeps the low 24 bits: 0xff3a3a3a becomes 0x3a3a3a.
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back ((std::uint32_t) (XGetPixel (image, column, row) & 0xffffff));
    XDestroyImage (image);
    return pixels;
}

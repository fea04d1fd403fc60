/*
 * Asks the window manager to close a window as a user would, by sending a _NET_CLOSE_WINDOW client
 * message for it to the root window, then closing its own display connection.
 */
#include <X11/Xlib.h>

#include <string>

namespace e2e {

void close_as_user(const std::string& window_id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window_id);
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // source: a pager
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XCloseDisplay(display);
}

}  // namespace e2e

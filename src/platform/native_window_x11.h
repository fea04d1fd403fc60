#pragma once
// The native window calls carried out on a GTK window of the X11 desktop.

#include <memory>

#include "platform/native_window.h"

typedef struct _GtkWindow GtkWindow;

namespace platform {

// Calls on a window that is gone are ignored. Use on the main thread only.
std::shared_ptr<NativeWindow> make_native_window(GtkWindow* window);

}  // namespace platform

/*
 * Carries out the native window calls on a GTK window. The level becomes a desktop type hint with
 * keep-below or keep-above, and the collection bits become the sticky, taskbar and pager hints.
 * Click-through becomes an empty input shape, and shadow removal a style provider. Each call goes
 * through a weak reference, so a window already destroyed is skipped.
 */
#include "platform/native_window_x11.h"

#include <gtk/gtk.h>

#include <climits>

namespace platform {

std::int32_t window_level_for_key(std::int32_t key) {
    // The desktop level lies just above the base level, far below every ordinary window.
    switch (key) {
        case kDesktopWindowLevelKey:
            // Negative, so set_level takes it as the desktop level; any other key maps to the
            // normal level 0.
            return INT32_MIN + 25;
        default:
            return 0;
    }
}

namespace {

constexpr const char* kIgnoresKey = "veldrake-ignores-mouse";
constexpr const char* kMapHookKey = "veldrake-input-shape-hook";

// The wanted state is read from data on the widget itself, so the map hook needs no capture; a
// null region restores the default input shape.
void apply_input_shape(GtkWidget* widget) {
    if (!g_object_get_data(G_OBJECT(widget), kIgnoresKey))
        return gtk_widget_input_shape_combine_region(widget, nullptr);
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(widget, empty);
    cairo_region_destroy(empty);
}

class X11Window : public NativeWindow {
public:
    explicit X11Window(GtkWindow* window) { g_weak_ref_init(&ref_, window); }
    ~X11Window() override { g_weak_ref_clear(&ref_); }

    // Below the normal level is the desktop: the window manager keeps such a window under all others.
    void set_level(std::int64_t level) override {
        with_window([&](GtkWindow* window) {
            // Level 0 clears both keep-below and keep-above; only a positive level keeps the
            // window above.
            bool desktop = level < 0;
            gtk_window_set_type_hint(window, desktop ? GDK_WINDOW_TYPE_HINT_DESKTOP : GDK_WINDOW_TYPE_HINT_NORMAL);
            gtk_window_set_keep_below(window, desktop);
            gtk_window_set_keep_above(window, level > 0);
        });
    }

    void set_collection_behavior(std::uint64_t behavior) override {
        with_window([&](GtkWindow* window) {
            if (behavior & kCanJoinAllSpaces)
                gtk_window_stick(window);
            else
                gtk_window_unstick(window);
            // The ignores-cycle bit takes the window off both the taskbar and the pager.
            bool out_of_cycle = behavior & kIgnoresCycle;
            gtk_window_set_skip_taskbar_hint(window, out_of_cycle);
            gtk_window_set_skip_pager_hint(window, out_of_cycle);
        });
    }

    // An empty input shape lets every click through to the desktop beneath. The window manager's
    // frame copies the shape only from a change it sees after mapping, so it is set again then.
    void set_ignores_mouse_events(bool ignores) override {
        with_window([&](GtkWindow* window) {
            g_object_set_data(G_OBJECT(window), kIgnoresKey, GINT_TO_POINTER(ignores));
            apply_input_shape(GTK_WIDGET(window));
            // The map hook is connected once per window, marked by its own data key; it reads the
            // flag at each map, so a later call with false gives the default shape on the next
            // map.
            if (ignores && !g_object_get_data(G_OBJECT(window), kMapHookKey)) {
                g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) {
                                     apply_input_shape(widget);
                                     // FALSE lets other map-event handlers run too.
                                     return FALSE;
                                 }),
                                 nullptr);
                g_object_set_data(G_OBJECT(window), kMapHookKey, GINT_TO_POINTER(1));
            }
        });
    }

    void set_has_shadow(bool has_shadow) override {
        with_window([&](GtkWindow* window) {
            // Created on the first call and shared by every window.
            static GtkCssProvider* flat = [] {
                GtkCssProvider* css = gtk_css_provider_new();
                gtk_css_provider_load_from_data(css, "decoration { box-shadow: none; margin: 0; }", -1, nullptr);
                return css;
            }();
            GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
            if (has_shadow)
                gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(flat));
            else
                gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(flat),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        });
    }

private:
    template <class F>
    void with_window(F&& f) {
        // A strong reference, or null once the window is finalized; released after f.
        gpointer window = g_weak_ref_get(&ref_);
        if (!window) return;
        f(GTK_WINDOW(window));
        g_object_unref(window);
    }
    GWeakRef ref_;
};

}  // namespace

std::shared_ptr<NativeWindow> make_native_window(GtkWindow* window) {
    // A null window gives no wrapper.
    if (!window) return nullptr;
    return std::make_shared<X11Window>(window);
}

}  // namespace platform

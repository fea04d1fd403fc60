/*
 * Builds one hidden, borderless wallpaper window per display, labelled by prefix and index, with
 * the page and init script taken from a single settings snapshot. Each window is then made a
 * desktop-level, click-through window before it is shown. The display list it built from goes into
 * the shared screens field, which the watcher compares against to decide when to rebuild.
 */
#include "lib/wallpapers.h"

#include "lib/init_script.h"
#include "lib/pause.h"
#include "lib/texts.h"
#include "platform/native_window.h"

namespace veldrake {

bool is_wallpaper_label(const std::string& label) { return label.starts_with(kWallpaperPrefix); }

bool has_wallpaper_window(const shell::App& app) {
    for (const auto& label : app.window_labels())
        if (is_wallpaper_label(label)) return true;
    return false;
}

std::vector<ScreenRect> monitor_rects(const shell::App& app) {
    std::vector<ScreenRect> rects;
    auto monitors = app.monitors();
    if (!monitors) return rects;
    for (const auto& m : *monitors) rects.push_back({m.x, m.y, m.width, m.height});
    return rects;
}

// Reads the monitor list again; an index that list no longer has falls back to scale 1.
static double scale_of(const shell::App& app, std::size_t index) {
    auto monitors = app.monitors();
    if (!monitors || index >= monitors->size()) return 1.0;
    return (*monitors)[index].scale;
}

void build_wallpapers(const shell::App& app) {
    // The shell frees a label before destroy returns, so the new windows may take the same labels.
    for (const auto& label : app.window_labels())
        if (is_wallpaper_label(label)) (void)app.destroy(label);

    auto state = app.state<AppState>();
    WallSettings settings = state->settings_snapshot();
    bool paused = effective_pause(*state);
    bool batt = state->battery();
    std::string page = page_path(ui_lang(settings));
    std::string script = init_script(settings, false, paused, false, batt);

    std::vector<ScreenRect> rects = monitor_rects(app);
    for (std::size_t n = 0; n < rects.size(); ++n) {
        const ScreenRect& rect = rects[n];
        double s = scale_of(app, n);
        shell::WindowSpec spec;
        spec.label = kWallpaperPrefix + std::to_string(n);
        spec.url = page;
        spec.title = "VELDRAKE wallpaper";
        // Physical pixels become logical ones: a 3840×2160 display at scale 2 gets a 1920×1080
        // window.
        spec.position = std::pair{double(rect.x) / s, double(rect.y) / s};
        spec.inner_size = {double(rect.width) / s, double(rect.height) / s};
        spec.resizable = false;
        // Kept hidden until the native settings below are applied.
        spec.visible = false;
        spec.decorations = false;
        spec.focused = false;
        spec.shadow = false;
        spec.init_scripts = {script};
        if (!app.build_window(spec)) continue;

        auto native = app.native_window(spec.label);
        if (!native) {
            (void)app.show(spec.label);  // an ordinary borderless window, without the desktop settings
            continue;
        }
        native->set_level(std::int64_t{platform::window_level_for_key(platform::kDesktopWindowLevelKey)});
        native->set_collection_behavior(platform::kCanJoinAllSpaces | platform::kStationary | platform::kIgnoresCycle);
        native->set_ignores_mouse_events(true);
        native->set_has_shadow(false);
        // One retry when the first show fails.
        if (!app.show(spec.label)) (void)app.show(spec.label);
    }

    // Stored even when some windows failed, so the watcher rebuilds only when the display list
    // changes again.
    std::lock_guard lock(state->screens_mu);
    state->screens = std::move(rects);
}

std::function<void()> rebuild_wallpapers_task(shell::App app) {
    // The lambda owns its handle, so it stays valid after the caller's copy is gone.
    return [app = std::move(app)] { build_wallpapers(app); };
}

}  // namespace veldrake

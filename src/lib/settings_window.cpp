/*
 * Shows the single window labelled "settings": an existing one is restored, shown and focused.
 * Otherwise a new centred window is built from a settings snapshot, the UI language, the battery
 * state and the autostart flag, and it loads that language's page with an init script.
 */
#include "lib/settings_window.h"

#include "lib/init_script.h"
#include "lib/menu.h"
#include "lib/state.h"
#include "lib/texts.h"

namespace veldrake {

void open_settings(const shell::App& app) {
    const std::string label = "settings";
    if (app.has_window(label)) {
        (void)app.unminimize(label);
        (void)app.show(label);
        (void)app.focus(label);
        return;
    }
    auto state = app.state<AppState>();
    WallSettings settings = state->settings_snapshot();
    bool batt = state->battery();
    std::string lang = ui_lang(settings);
    bool autostart = autostart_enabled(app);

    shell::WindowSpec spec;
    spec.label = label;
    spec.url = page_path(lang);
    spec.title = ui_texts(lang).title;
    spec.inner_size = {1280, 800};
    spec.min_inner_size = std::pair{900.0, 600.0};
    spec.center = true;
    spec.init_scripts = {init_script(settings, true, false, autostart, batt)};
    (void)app.build_window(spec);
}

}  // namespace veldrake

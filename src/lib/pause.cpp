#include "lib/pause.h"

#include "lib/texts.h"

namespace veldrake {

bool effective_pause(AppState& state) {
    std::lock_guard settings_lock(state.settings_mu);
    if (state.settings.paused) return true;
    if (state.settings.full) {
        std::lock_guard lock(state.fullscreen_mu);
        if (state.fullscreen) return true;
    }
    if (state.settings.battery == "pause") {
        std::lock_guard lock(state.on_battery_mu);
        return state.on_battery;
    }
    return false;
}

// On the main thread, so that syncs from the menu, Apply and the watcher each read the state and
// reach the pages and the menu in one turn: the last one shown is never older than the state.
void sync_pause(const shell::App& app) {
    (void)app.run_on_main_sync([&app] {
        auto state = app.state<AppState>();
        bool user_paused;
        {
            std::lock_guard lock(state->settings_mu);
            user_paused = state->settings.paused;
        }
        (void)app.emit("wall:pause", effective_pause(*state));
        UiTexts texts = ui_texts(ui_lang(state->settings_snapshot()));
        std::shared_ptr<shell::MenuItem> item;
        {
            std::lock_guard lock(state->pause_item_mu);
            item = state->pause_item;
        }
        if (item) (void)item->set_text(user_paused ? texts.resume : texts.pause);
    });
}

}  // namespace veldrake

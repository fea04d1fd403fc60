/*
 * Draws the status icon, builds its menu, acts on the menu's items and wraps the login-item
 * plugin. The icon is drawn in code: each pixel's alpha is the share of 8 × 8 sample points that
 * fall inside a crosshair shape. The pause and autostart items are kept in TrayMenu so their text
 * and check mark can change later, and on_menu_event switches on the item ids set in build_menu.
 */
#include "lib/menu.h"

#include <cmath>

#include "lib/pause.h"
#include "lib/settings_window.h"
#include "lib/state.h"
#include "lib/texts.h"
#include "shell/plugins/autostart.h"
#include "shell/plugins/opener.h"

namespace veldrake {

// A missing plugin and an error from is_enabled both count as false.
bool autostart_enabled(const shell::App& app) {
    auto plugin = app.try_state<shell::plugins::Autostart>();
    if (!plugin) return false;
    auto enabled = plugin->is_enabled();
    return enabled && *enabled;
}

void set_autostart(const shell::App& app, bool enabled) {
    auto plugin = app.try_state<shell::plugins::Autostart>();
    if (!plugin) return;
    (void)(enabled ? plugin->enable() : plugin->disable());
}

namespace {

constexpr int kIconSize = 44;
constexpr double kCentre = 22.0;
constexpr double kBarThickness = 6.4;
constexpr double kBarLength = 15.4;
constexpr double kBarGap = 5.5;  // from the centre to the bar's inner end
constexpr double kDotRadius = 3.2;
constexpr int kSamples = 8;  // per pixel side, for the anti-aliased edges

// The shape is a central dot of radius 3.2 plus four bars. "along" is the distance along the
// nearer axis and "across" is the distance across it. For example, the point (36, 23) has dx 14
// and dy 1, so along is 14, within 5.5 to 20.9, and across is 1, within 3.2: it is inside. A point
// 5 from the centre falls in the gap.
bool inside_crosshair(double x, double y) {
    double dx = x - kCentre, dy = y - kCentre;
    if (dx * dx + dy * dy <= kDotRadius * kDotRadius) return true;
    double along = std::max(std::abs(dx), std::abs(dy));
    double across = std::abs(dx) >= std::abs(dy) ? std::abs(dy) : std::abs(dx);
    return across <= kBarThickness / 2 && along >= kBarGap && along <= kBarGap + kBarLength;
}

}  // namespace

shell::Image tray_icon() {
    shell::Image image;
    image.width = image.height = kIconSize;
    // Everything starts at zero, so the colour stays black and only the alpha channel is written
    // below.
    image.rgba.assign(std::size_t(kIconSize) * kIconSize * 4, 0);
    for (int py = 0; py < kIconSize; ++py) {
        for (int px = 0; px < kIconSize; ++px) {
            int hits = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx)
                    hits += inside_crosshair(px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples);
            // Alpha is 255 times hits/64, rounded half away from zero by lround, so 32 hits give
            // 128 and all 64 give 255.
            image.rgba[(std::size_t(py) * kIconSize + px) * 4 + 3] =
                static_cast<std::uint8_t>(std::lround(255.0 * hits / (kSamples * kSamples)));
        }
    }
    return image;
}

TrayMenu build_menu(const shell::App& app, const WallSettings& settings) {
    UiTexts texts = ui_texts(ui_lang(settings));
    auto item = [](const char* id, const std::string& text) {
        return std::make_shared<shell::MenuItem>(id, text, false, false);
    };
    TrayMenu tray;
    tray.pause = item("pause", settings.paused ? texts.resume : texts.pause);
    tray.autostart = std::make_shared<shell::MenuItem>("autostart", texts.login, true, autostart_enabled(app));
    tray.menu.entries = {item("pick", texts.choose), tray.pause,         shell::Separator{},      tray.autostart,
                         item("site", texts.site),   shell::Separator{}, item("quit", texts.quit)};
    return tray;
}

shell::Status create_status_icon(const shell::App& app, const TrayMenu& menu) {
    shell::TraySpec spec;
    spec.id = "main";
    spec.tooltip = "VELDRAKE";
    spec.icon = tray_icon();
    spec.icon_as_template = true;
    spec.menu_on_left_click = true;
    spec.menu = menu.menu;
    // The autostart item is captured so a menu event can update its check mark.
    spec.on_menu_event = [autostart = menu.autostart](const shell::App& app, const std::string& id) {
        on_menu_event(app, autostart, id);
    };
    return app.create_tray(std::move(spec));
}

void on_menu_event(const shell::App& app, const std::shared_ptr<shell::MenuItem>& autostart_item,
                   const std::string& id) {
    if (id == "pick") {
        open_settings(app);
    } else if (id == "pause") {
        auto state = app.state<AppState>();
        {
            std::lock_guard lock(state->settings_mu);
            // The pause toggle is saved under the lock. sync_pause is called only after the lock
            // is released, because the code it runs takes settings_mu itself.
            state->settings.paused = !state->settings.paused;
            save_settings(app, state->settings);
        }
        sync_pause(app);
    } else if (id == "autostart") {
        set_autostart(app, !autostart_enabled(app));
        // The check mark is set from the plugin's answer after switching, so a failed switch still
        // shows the real state.
        if (autostart_item) (void)autostart_item->set_checked(autostart_enabled(app));
    } else if (id == "site") {
        // Nothing happens when the opener plugin is absent, and an error from open_url is ignored.
        if (auto opener = app.try_state<shell::plugins::Opener>()) (void)opener->open_url(site_origin());
    } else if (id == "quit") {
        app.exit(0);
    }
}

}  // namespace veldrake

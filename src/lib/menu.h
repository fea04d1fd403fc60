#pragma once
// The status icon, its menu and what each item does; the login item.

#include <memory>
#include <string>

#include "lib/settings.h"
#include "shell/shell.h"

namespace veldrake {

// The login-item plugin's answer; any error counts as false.
bool autostart_enabled(const shell::App& app);
// Switches the login item; an error is ignored.
void set_autostart(const shell::App& app, bool enabled);

// The 44 × 44 black crosshair on a transparent ground, anti-aliased, as 8-bit RGBA.
shell::Image tray_icon();

struct TrayMenu {
    shell::Menu menu;
    std::shared_ptr<shell::MenuItem> pause;
    std::shared_ptr<shell::MenuItem> autostart;
};

// "pick", "pause", separator, "autostart" (checked as the login item is now), "site", separator,
// "quit", in the texts of the settings' UI language.
TrayMenu build_menu(const shell::App& app, const WallSettings& settings);

// The status icon "main" with the menu; its failure is the caller's error.
shell::Status create_status_icon(const shell::App& app, const TrayMenu& menu);

void on_menu_event(const shell::App& app, const std::shared_ptr<shell::MenuItem>& autostart_item,
                   const std::string& id);

}  // namespace veldrake

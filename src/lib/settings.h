#pragma once
// The user's whole choice, in memory and in the settings file "config.json".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace veldrake {

// Fields in the order the file writes them (also the positions of the array form).
struct WallSettings {
    std::optional<std::string> sid;
    std::optional<std::string> map;
    std::uint8_t speed = 2;
    std::optional<std::string> lang;
    bool paused = false;
    std::string view = "solo";
    bool fire = true;
    bool util = true;
    bool hud = true;
    std::vector<std::string> hide;
    std::uint8_t fps = 30;
    std::string quality = "mid";
    std::string battery = "save";
    bool full = true;
    friend bool operator==(const WallSettings&, const WallSettings&) = default;
};

WallSettings default_settings();

// "<configuration folder>/config.json".
shell::Result<std::string> config_path(const shell::App& app);

// The file's record, or the defaults when it is missing, unreadable, not a regular file, over 1 MiB or
// breaks any reading rule. Called once at start; it also removes temporaries of earlier, killed writers.
WallSettings load_settings(const shell::App& app);

// Writes the file in its exact form (through a link to its target, keeping an existing file's
// permission bits; a file this user may not write keeps its content); failures are ignored. The caller
// holds the settings lock.
void save_settings(const shell::App& app, const WallSettings& settings);

// The reading rules: one object (by key) or array (by position) of typed fields; any fault rejects it.
std::optional<WallSettings> parse_settings(std::string_view text);

// The written form: two-space pretty JSON in field order, no final line break.
std::string settings_text(const WallSettings& settings);

}  // namespace veldrake

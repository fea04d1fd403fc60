/*
 * Handles the apply command. read_choice turns the invocation's arguments into a Choice, checking
 * each one against its expected JSON type. store_choice then clamps the Choice into the settings
 * record under the settings lock, and the record is saved. Its result, whether render quality
 * stayed the same, picks between sending the pages a "wall:set" event and rebuilding the wallpaper
 * windows. After that, the login item is switched if the choice asks for it, the pause state is
 * synced and the invocation is resolved with null.
 */
#include "lib/apply.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "data/data_path.h"
#include "lib/init_script.h"
#include "lib/menu.h"
#include "lib/pause.h"
#include "lib/state.h"
#include "lib/wallpapers.h"

namespace veldrake {

namespace {

// allowed_hide keeps only these names, and the stored list follows this order rather than the
// order in which the names were given.
constexpr std::array<std::string_view, 7> kHideNames = {"cloud", "hist", "cone", "grid", "spin", "clock", "plate"};

// The perf argument as read, before any allow-list is applied; store_choice replaces values
// outside its lists with defaults.
struct Perf {
    std::uint8_t fps;
    std::string quality;
    std::string battery;
    bool full;
};

// sid, map and speed are required. Each optional member left empty leaves the matching stored
// setting unchanged.
struct Choice {
    std::string sid, map;
    std::uint8_t speed = 0;
    std::optional<std::string> view;
    std::optional<bool> fire, util, hud;
    std::optional<std::vector<std::string>> hide;
    std::optional<Perf> perf;
    std::optional<bool> autostart;
};

std::string describe(const shell::Json& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    if (value.is_number_float()) return "floating point `" + value.dump() + "`";
    if (value.is_number()) return "integer `" + value.dump() + "`";
    if (value.is_string()) return "string " + value.dump();
    if (value.is_array()) return "sequence";
    return "map";
}

// Only integers from 0 through 255 pass. An out-of-range integer such as 256 gives "invalid value:
// integer `256`, expected u8", while 5.0 is a float and gives "invalid type: floating point `5.0`,
// expected u8".
shell::Result<std::uint8_t> read_u8(const shell::Json& value) {
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255 &&
        (value.is_number_unsigned() ? value.get<std::uint64_t>() <= 255 : true))
        return std::uint8_t(value.get<std::int64_t>());
    if (value.is_number_integer()) return shell::fail("invalid value: " + describe(value) + ", expected u8");
    return shell::fail("invalid type: " + describe(value) + ", expected u8");
}

shell::Result<std::string> read_string(const shell::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return shell::fail("invalid type: " + describe(value) + ", expected a string");
}

shell::Result<bool> read_bool(const shell::Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    return shell::fail("invalid type: " + describe(value) + ", expected a boolean");
}

// Stops at the first item that is not a string and returns its message; an empty array yields an
// empty list.
shell::Result<std::vector<std::string>> read_strings(const shell::Json& value) {
    if (!value.is_array()) return shell::fail("invalid type: " + describe(value) + ", expected a sequence");
    std::vector<std::string> out;
    for (const auto& item : value) {
        auto text = read_string(item);
        if (!text) return shell::fail(text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

// An object with fps, quality, battery and full (others ignored), or an array of exactly those four.
shell::Result<Perf> read_perf(const shell::Json& value) {
    // This order fixes both the key lookups and the array positions: element 0 is fps, 1 is
    // quality, 2 is battery and 3 is full.
    constexpr std::array<const char*, 4> kFields = {"fps", "quality", "battery", "full"};
    std::array<const shell::Json*, 4> members{};
    if (value.is_object()) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            auto it = value.find(kFields[i]);
            // Fields are looked up in kFields order, so an object lacking both quality and full
            // reports quality.
            if (it == value.end()) return shell::fail(std::string("missing field `") + kFields[i] + "`");
            members[i] = &*it;
        }
    } else if (value.is_array()) {
        if (value.size() != kFields.size())
            return shell::fail("invalid length " + std::to_string(value.size()) +
                               ", expected struct Perf with 4 elements");
        for (std::size_t i = 0; i < kFields.size(); ++i) members[i] = &value[i];
    } else {
        return shell::fail("invalid type: " + describe(value) + ", expected struct Perf");
    }
    // Fields are read in order and the first failure's message is returned as is; optional_arg
    // adds the "perf" key to it.
    auto fps = read_u8(*members[0]);
    if (!fps) return shell::fail(fps.error());
    auto quality = read_string(*members[1]);
    if (!quality) return shell::fail(quality.error());
    auto battery = read_string(*members[2]);
    if (!battery) return shell::fail(battery.error());
    auto full = read_bool(*members[3]);
    if (!full) return shell::fail(full.error());
    return Perf{*fps, std::move(*quality), std::move(*battery), *full};
}

// A missing or null optional argument is not given; a value of the wrong type is an error naming the key.
template <class T, class ReadFn>
shell::Status optional_arg(const shell::Invocation& inv, const char* key, ReadFn read, std::optional<T>& out) {
    auto it = inv.payload.find(key);
    if (it == inv.payload.end() || it->is_null()) return {};
    auto value = read(*it);
    if (!value) return shell::fail(shell::invalid_arg(inv, key, value.error()));
    out = std::move(*value);
    return {};
}

// sid and map must be strings, and speed must be present and then pass read_u8. The optional
// arguments are read in a fixed order, and the chain stops at the first error, so only that error
// is reported.
shell::Result<Choice> read_choice(const shell::Invocation& inv) {
    Choice choice;
    auto sid = shell::arg_string(inv, "sid");
    if (!sid) return shell::fail(sid.error());
    choice.sid = std::move(*sid);
    auto map = shell::arg_string(inv, "map");
    if (!map) return shell::fail(map.error());
    choice.map = std::move(*map);
    auto speed_value = shell::arg_value(inv, "speed");
    if (!speed_value) return shell::fail(speed_value.error());
    auto speed = read_u8(*speed_value);
    if (!speed) return shell::fail(shell::invalid_arg(inv, "speed", speed.error()));
    choice.speed = *speed;
    shell::Status status = optional_arg(inv, "view", read_string, choice.view);
    if (status) status = optional_arg(inv, "fire", read_bool, choice.fire);
    if (status) status = optional_arg(inv, "util", read_bool, choice.util);
    if (status) status = optional_arg(inv, "hud", read_bool, choice.hud);
    if (status) status = optional_arg(inv, "hide", read_strings, choice.hide);
    if (status) status = optional_arg(inv, "perf", read_perf, choice.perf);
    if (status) status = optional_arg(inv, "autostart", read_bool, choice.autostart);
    if (!status) return shell::fail(status.error());
    return choice;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
    return std::ranges::find(allowed, value) != allowed.end();
}

// Walks kHideNames rather than the given names, dropping unknown names and duplicates. For
// example, {"spin","x","cloud","spin"} yields {"cloud","spin"}.
std::vector<std::string> allowed_hide(const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    for (auto name : kHideNames)
        for (const auto& given : names)
            if (given == name) {
                kept.emplace_back(name);
                break;
            }
    return kept;
}

// Stores the choice within its allow-lists; true when the render quality stayed the same.
bool store_choice(WallSettings& s, const Choice& choice) {
    s.sid = choice.sid;
    s.map = choice.map;
    // Speed 0 becomes 1 and anything above 8 becomes 8, so 12 is stored as 8 and 3 stays 3.
    s.speed = choice.speed == 0 ? 1 : std::min<std::uint8_t>(choice.speed, 8);
    // Every apply clears the user's pause, which is why apply_wallpaper syncs the pause state at
    // its end.
    s.paused = false;
    // Any view other than "all", including an unknown one, is stored as "solo".
    if (choice.view) s.view = *choice.view == "all" ? "all" : "solo";
    if (choice.fire) s.fire = *choice.fire;
    if (choice.util) s.util = *choice.util;
    if (choice.hud) s.hud = *choice.hud;
    if (choice.hide) s.hide = allowed_hide(*choice.hide);
    if (!choice.perf) return true;
    const Perf& perf = *choice.perf;
    // Only 15, 30 and 60 are kept; 24 is stored as 30.
    s.fps = (perf.fps == 15 || perf.fps == 30 || perf.fps == 60) ? perf.fps : 30;
    std::string quality = one_of(perf.quality, {"low", "mid", "high"}) ? perf.quality : "mid";
    // The comparison is made after defaulting, so an unknown quality sent while "mid" is stored
    // counts as kept.
    bool kept = quality == s.quality;
    s.quality = std::move(quality);
    s.battery = one_of(perf.battery, {"same", "save", "pause"}) ? perf.battery : "save";
    s.full = perf.full;
    return kept;
}

// The "wall:set" payload. An unset sid or map is sent as an empty string, the hide list goes under
// "x" and perf under "q", the same keys init_script uses.
shell::Json wall_set_payload(const WallSettings& s) {
    return shell::Json{{"sid", s.sid.value_or("")},
                       {"map", s.map.value_or("")},
                       {"speed", unsigned(s.speed)},
                       {"view", s.view},
                       {"fire", s.fire},
                       {"util", s.util},
                       {"hud", s.hud},
                       {"x", s.hide},
                       {"q", perf_to_json(s)}};
}

}  // namespace

void apply_wallpaper(shell::Invocation inv) {
    const shell::App& app = inv.app;
    auto choice = read_choice(inv);
    if (!choice) return inv.responder.reject(choice.error());
    // sid and map are joined into a data path, and a choice whose path valid_data_path refuses is
    // rejected before anything is stored.
    if (!data::valid_data_path("p/" + choice->sid + "/" + choice->map + ".json"))
        return inv.responder.reject("bad choice");

    bool has_wall = has_wallpaper_window(app);
    auto state = app.state<AppState>();
    shell::Status posted;
    {
        std::lock_guard lock(state->settings_mu);
        // The settings are changed and saved while settings_mu is held, so concurrent applies
        // cannot interleave between storing and saving.
        bool quality_kept = store_choice(state->settings, *choice);
        save_settings(app, state->settings);
        // Handed to the main thread while the lock is held, so concurrent applies reach the pages in
        // the order they were stored and the last choice shown is the one in the file. Posting never
        // waits for the main thread, which takes this lock itself.
        if (has_wall && quality_kept) {
            (void)app.run_on_main(
                [app, payload = wall_set_payload(state->settings)] { (void)app.emit("wall:set", payload); });
        } else {
            // Only this post's status is kept, because the "wall:set" post's result is dropped. A
            // failed rebuild post is rejected only after the settings are saved and the login item
            // is switched.
            posted = app.run_on_main(rebuild_wallpapers_task(app));
        }
    }

    // The check mark is read back from the plugin rather than set to the requested value, so a
    // failed switch still shows the real state. The item is copied under its own mutex and updated
    // after that lock is released.
    if (choice->autostart) {
        set_autostart(app, *choice->autostart);
        std::shared_ptr<shell::MenuItem> item;
        {
            std::lock_guard lock(state->autostart_item_mu);
            item = state->autostart_item;
        }
        if (item) (void)item->set_checked(autostart_enabled(app));
    }

    if (!posted) return inv.responder.reject(posted.error());
    // Needed because store_choice cleared the user's pause.
    sync_pause(app);
    inv.responder.resolve(nullptr);
}

}  // namespace veldrake

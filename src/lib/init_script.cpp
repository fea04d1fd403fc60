/*
 * Builds the start object the pages read from a settings record and returns it as one line of
 * script that assigns window.CVL_INIT. perf_to_json is also used for the apply command's
 * "wall:set" payload, so both carry "q" in the same shape.
 */
#include "lib/init_script.h"

namespace veldrake {

// An unset sid or map becomes JSON null here, whereas the "wall:set" payload sends an empty
// string.
static shell::Json optional_text(const std::optional<std::string>& text) {
    return text ? shell::Json(*text) : shell::Json(nullptr);
}

shell::Json perf_to_json(const WallSettings& settings) {
    shell::Json perf = shell::Json::object();
    perf["fps"] = static_cast<unsigned>(settings.fps);
    perf["quality"] = settings.quality;
    perf["battery"] = settings.battery;
    perf["full"] = settings.full;
    return perf;
}

std::string init_script(const WallSettings& settings, bool ui, bool paused, bool autostart, bool batt) {
    shell::Json start = shell::Json::object();
    start["p"] = optional_text(settings.sid);
    start["m"] = optional_text(settings.map);
    start["s"] = static_cast<unsigned>(settings.speed);
    start["ui"] = ui;
    start["paused"] = paused;
    start["v"] = settings.view;
    start["f"] = settings.fire;
    start["u"] = settings.util;
    start["h"] = settings.hud;
    start["auto"] = autostart;
    start["x"] = settings.hide;
    start["q"] = perf_to_json(settings);
    start["batt"] = batt;
    // Compact output. The replace error handler makes invalid UTF-8 in a stored string come out as
    // U+FFFD instead of throwing.
    return "window.CVL_INIT = " + start.dump(-1, ' ', false, shell::Json::error_handler_t::replace) + ";";
}

}  // namespace veldrake

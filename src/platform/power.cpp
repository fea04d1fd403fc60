/*
 * Decides whether the machine runs on battery by scanning every supply folder under a root and
 * reading its type, online, scope and status files. Any online mains supply wins over a
 * discharging battery.
 */
#include "platform/power.h"

#include <dirent.h>

#include <fstream>
#include <string_view>

namespace platform {

// A file that cannot be opened reads as empty, so a missing "online", "scope" or "status" file
// never matches a value. Trailing newlines, carriage returns and spaces are trimmed.
static std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

std::optional<std::string> providing_power_source_type(const std::string& root) {
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return std::nullopt;
    bool mains_online = false;
    bool discharging = false;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string supply = root + "/" + std::string(name);
        std::string type = first_line(supply + "/type");
        if (type == "Mains" && first_line(supply + "/online") == "1") mains_online = true;
        // A peripheral's battery (a mouse, a headset) does not power the machine.
        if (type == "Battery" && first_line(supply + "/scope") != "Device" &&
            first_line(supply + "/status") == "Discharging")
            discharging = true;
    }
    ::closedir(dir);
    // With no supply folders at all, or with only a device battery, the answer is "AC Power".
    return (discharging && !mains_online) ? "Battery Power" : "AC Power";
}

}  // namespace platform

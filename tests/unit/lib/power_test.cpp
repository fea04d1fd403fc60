/*
 * Checks how the power source is read from a Linux power-supply class folder built in a temporary
 * home: each case writes supply folders with type, attribute and optional scope files, then
 * compares the source name and on_battery. The last test checks which texts is_battery_power
 * accepts.
 */
#include "platform/power.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "lib/watcher.h"

namespace veldrake {
namespace {

// A power-supply class folder: one sub-folder per supply with its attribute files.
struct Supply {
    // Folder name of the supply inside the class folder.
    const char* name;
    const char* type;
    const char* attribute;  // "online" for mains, "status" for batteries
    const char* value;
    const char* scope = nullptr;  // "Device": a peripheral's own battery
};

// The cases show that only a system battery discharging with no mains online gives "Battery
// Power"; charging, full, no supplies and a peripheral's battery give "AC Power".
TEST(Power, ProvidingSourceFromTheSupplyTree) {
    struct Case {
        const char* name;
        std::vector<Supply> supplies;
        std::optional<std::string> type;
    } cases[] = {
        {"no supplies (desktop)", {}, "AC Power"},
        {"mains online", {{"AC", "Mains", "online", "1"}}, "AC Power"},
        {"battery discharging",
         {{"AC", "Mains", "online", "0"}, {"BAT0", "Battery", "status", "Discharging"}},
         "Battery Power"},
        {"battery discharging, no mains", {{"BAT0", "Battery", "status", "Discharging"}}, "Battery Power"},
        {"battery charging", {{"AC", "Mains", "online", "1"}, {"BAT0", "Battery", "status", "Charging"}}, "AC Power"},
        {"discharging with mains online",
         {{"ADP1", "Mains", "online", "1"}, {"BAT1", "Battery", "status", "Discharging"}},
         "AC Power"},
        {"battery full", {{"BAT0", "Battery", "status", "Full"}}, "AC Power"},
        {"peripheral battery", {{"hid-mouse", "Battery", "status", "Discharging", "Device"}}, "AC Power"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempHome home;
        auto root = home.path() / "power_supply";
        std::filesystem::create_directories(root);
        for (const auto& s : c.supplies) {
            // Values end with a line break, as the kernel's attribute files do.
            testing::write_file(root / s.name / "type", std::string(s.type) + "\n");
            testing::write_file(root / s.name / s.attribute, std::string(s.value) + "\n");
            if (s.scope) testing::write_file(root / s.name / "scope", std::string(s.scope) + "\n");
        }
        EXPECT_EQ(platform::providing_power_source_type(root.string()), c.type);
        // on_battery must agree with the source type in every case.
        EXPECT_EQ(on_battery(root.string()), c.type == "Battery Power");
    }
}

TEST(Power, UnreadableSourceIsMains) {
    // A folder that cannot be read gives no source type and counts as mains.
    EXPECT_EQ(platform::providing_power_source_type("/nonexistent/power_supply"), std::nullopt);
    EXPECT_FALSE(on_battery("/nonexistent/power_supply"));
}

TEST(Power, OnlyTheExactBatteryTextWithinTheBuffer) {
    // Only the exact text matches: letter case and a trailing space both make it fail.
    EXPECT_TRUE(is_battery_power("Battery Power"));
    EXPECT_FALSE(is_battery_power("AC Power"));
    EXPECT_FALSE(is_battery_power("UPS Power"));
    EXPECT_FALSE(is_battery_power("battery power"));
    EXPECT_FALSE(is_battery_power("Battery Power "));
    EXPECT_FALSE(is_battery_power(std::nullopt));
    EXPECT_FALSE(is_battery_power(std::string("Battery Power") + std::string(19, ' ')));  // 32 bytes: no room
}

}  // namespace
}  // namespace veldrake

/*
 * Checks the script init_script builds: one assignment to window.CVL_INIT of a JSON object with
 * its keys in sorted order, stored settings copied as written, and four caller flags, of which the
 * first sets "ui" and the third "auto".
 */
#include "lib/init_script.h"

#include <gtest/gtest.h>

namespace veldrake {
namespace {

TEST(InitScript, SettingsWindowOnFirstUse) {
    EXPECT_EQ(
        init_script(default_settings(), true, false, false, false),
        R"(window.CVL_INIT = {"auto":false,"batt":false,"f":true,"h":true,"m":null,"p":null,"paused":false,)"
        R"("q":{"battery":"save","fps":30,"full":true,"quality":"mid"},"s":2,"u":true,"ui":true,"v":"solo","x":[]};)");
}

TEST(InitScript, CarriesStoredValuesAsTheyAreAndTheCallersFlags) {
    WallSettings s = default_settings();
    s.sid = "m0NESY";
    s.map = "de_mirage";
    s.speed = 200;
    s.lang = "zh-tw";
    s.paused = true;  // not written: the caller's paused counts
    s.view = "odd";
    s.fire = false;
    s.hide = {"grid", "grid", "x"};
    s.fps = 45;
    s.quality = "HIGH";
    s.battery = "pause";
    s.full = false;
    EXPECT_EQ(init_script(s, false, true, false, true),
              R"(window.CVL_INIT = {"auto":false,"batt":true,"f":false,"h":true,"m":"de_mirage","p":"m0NESY",)"
              R"("paused":true,"q":{"battery":"pause","fps":45,"full":false,"quality":"HIGH"},"s":200,"u":true,)"
              R"("ui":false,"v":"odd","x":["grid","grid","x"]};)");
}

TEST(InitScript, EscapesTextsForTheScript) {
    WallSettings s = default_settings();
    s.sid = "a\"b\\c</script>\n\x01é";
    // The performance object holds only battery, fps, full and quality, so an odd sid leaves it
    // untouched.
    EXPECT_EQ(perf_to_json(s).dump(), R"({"battery":"save","fps":30,"full":true,"quality":"mid"})");
    std::string script = init_script(s, true, false, true, false);
    EXPECT_NE(script.find(R"("p":"a\"b\\c</script>\n\u0001é")"), std::string::npos) << script;
    EXPECT_NE(script.find(R"("auto":true)"), std::string::npos);
}

}  // namespace
}  // namespace veldrake

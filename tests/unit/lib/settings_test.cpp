#include "lib/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixture.h"

namespace veldrake {
namespace {

using testing::TempHome;

WallSettings with(auto change) {
    WallSettings s = default_settings();
    change(s);
    return s;
}

struct AcceptCase {
    const char* name;
    std::string text;
    std::optional<WallSettings> expected;  // none: the file is rejected (defaults)
};

std::vector<AcceptCase> accept_cases() {
    auto defaults = default_settings();
    return {
        {"only sid", R"({"sid":"s1mple"})", with([](auto& s) { s.sid = "s1mple"; })},
        {"speed 300", R"({"sid":"a","speed":300})", std::nullopt},
        {"speed 2.5", R"({"sid":"a","speed":2.5})", std::nullopt},
        {"speed -1", R"({"sid":"a","speed":-1})", std::nullopt},
        {"speed null", R"({"sid":"a","speed":null})", std::nullopt},
        {"speed 1e1", R"({"speed":1e1})", std::nullopt},
        {"speed 255", R"({"speed":255})", with([](auto& s) { s.speed = 255; })},
        {"speed 0", R"({"speed":0})", with([](auto& s) { s.speed = 0; })},
        {"speed 256", R"({"speed":256})", std::nullopt},
        {"speed leading zero", R"({"speed":02})", std::nullopt},
        {"speed as text", R"({"speed":"2"})", std::nullopt},
        {"sid twice", R"({"sid":"a","sid":"b"})", std::nullopt},
        {"sid twice through an escape", R"({"sid":"a","\u0073id":"b"})", std::nullopt},
        {"escaped known key", R"({"\u0073id":"a"})", with([](auto& s) { s.sid = "a"; })},
        {"unknown nested key skipped", R"({"extra":{"a":[1,{"b":null},"x"],"c":-1.5e+3},"fps":15})",
         with([](auto& s) { s.fps = 15; })},
        {"unknown key twice", R"({"x":1,"x":2})", defaults},
        {"key in capitals", R"({"SID":"a"})", defaults},
        {"array of three", R"(["a","b",4])", with([](auto& s) {
             s.sid = "a";
             s.map = "b";
             s.speed = 4;
         })},
        {"array with nulls", R"([null,null,2,"zh-tw"])", with([](auto& s) { s.lang = "zh-tw"; })},
        {"array of fourteen", R"(["a","b",3,"fr",true,"all",false,false,false,["grid"],60,"high","pause",false])",
         WallSettings{"a", "b", 3, "fr", true, "all", false, false, false, {"grid"}, 60, "high", "pause", false}},
        {"array of fifteen", R"([null,null,2,null,false,"solo",true,true,true,[],30,"mid","save",true,1])",
         std::nullopt},
        {"empty array", "[]", defaults},
        {"empty object", "{}", defaults},
        {"hide null", R"({"hide":null})", std::nullopt},
        {"hide with a number", R"({"hide":["grid",1]})", std::nullopt},
        {"hide as written", R"({"hide":["plate","plate","foo"]})", with([](auto& s) {
             s.hide = {"plate", "plate", "foo"};
         })},
        {"values outside the lists", R"({"fps":45,"quality":"ultra","view":"x","battery":"Pause","lang":"zh-TW"})",
         with([](auto& s) {
             s.fps = 45;
             s.quality = "ultra";
             s.view = "x";
             s.battery = "Pause";
             s.lang = "zh-TW";
         })},
        {"view null", R"({"view":null})", std::nullopt},
        {"paused as number", R"({"paused":1})", std::nullopt},
        {"trailing line break", "{\"sid\":\"a\"}\n", with([](auto& s) { s.sid = "a"; })},
        {"surrounding white space", " \t\r\n{}\r\n\t ", defaults},
        {"trailing text", R"({"sid":"a"}x)", std::nullopt},
        {"second value", R"({} {})", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"form feed as space", "\f{}", std::nullopt},
        {"empty file", "", std::nullopt},
        {"white space only", "  \n", std::nullopt},
        {"string document", R"("a")", std::nullopt},
        {"number document", "2", std::nullopt},
        {"null document", "null", std::nullopt},
        {"true document", "true", std::nullopt},
        {"unterminated string", R"({"sid":"a)", std::nullopt},
        {"bad escape", R"({"sid":"\x"})", std::nullopt},
        {"missing comma", R"({"sid":"a" "map":"b"})", std::nullopt},
        {"missing colon", R"({"sid" "a"})", std::nullopt},
        {"trailing comma in object", R"({"sid":"a",})", std::nullopt},
        {"trailing comma in array", R"(["a",])", std::nullopt},
        {"trailing comma in skipped value", R"({"x":[1,]})", std::nullopt},
        {"bad number in skipped value", R"({"x":1.})", std::nullopt},
        {"unclosed object", R"({"sid":"a")", std::nullopt},
        {"raw control character", "{\"sid\":\"a\tb\"}", std::nullopt},
        {"lone surrogate", R"({"sid":"\ud800"})", std::nullopt},
        {"invalid UTF-8", "{\"sid\":\"\xC3\x28\"}", std::nullopt},
        {"escapes decoded", R"({"sid":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
         with([](auto& s) { s.sid = "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80"; })},
        {"too deep", "{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}", std::nullopt},
    };
}

TEST(Settings, AcceptanceRules) {
    for (const auto& c : accept_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_settings(c.text), c.expected);
    }
}

TEST(Settings, WrittenFormOfTheDefaults) {
    EXPECT_EQ(settings_text(default_settings()),
              "{\n"
              "  \"sid\": null,\n"
              "  \"map\": null,\n"
              "  \"speed\": 2,\n"
              "  \"lang\": null,\n"
              "  \"paused\": false,\n"
              "  \"view\": \"solo\",\n"
              "  \"fire\": true,\n"
              "  \"util\": true,\n"
              "  \"hud\": true,\n"
              "  \"hide\": [],\n"
              "  \"fps\": 30,\n"
              "  \"quality\": \"mid\",\n"
              "  \"battery\": \"save\",\n"
              "  \"full\": true\n"
              "}");
}

TEST(Settings, WrittenFormOfListsAndStrings) {
    WallSettings s = default_settings();
    s.sid = std::string("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f") + "é";
    s.map = "de_dust2";
    s.hide = {"cloud", "plate"};
    s.speed = 255;
    std::string text = settings_text(s);
    EXPECT_NE(text.find("  \"sid\": \"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\",\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  \"hide\": [\n    \"cloud\",\n    \"plate\"\n  ],\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  \"speed\": 255,\n"), std::string::npos);
    EXPECT_EQ(parse_settings(text), s);  // read back unchanged
}

TEST(Settings, LoadGivesDefaultsWhenMissingOrInvalid) {
    TempHome home;
    testing_support::HeadlessApp runner({testing_support::test_context()});
    EXPECT_EQ(load_settings(runner.app()), default_settings());
    home.write_config(R"({"sid":"a","map":"b"})");
    EXPECT_EQ(load_settings(runner.app()), with([](auto& s) {
                  s.sid = "a";
                  s.map = "b";
              }));
    home.write_config(R"({"sid":"a","map":"b",})");
    EXPECT_EQ(load_settings(runner.app()), default_settings());
    std::filesystem::remove(home.config_file());
    std::filesystem::create_directory(home.config_file());  // a folder in the file's place
    EXPECT_EQ(load_settings(runner.app()), default_settings());
}

TEST(Settings, SaveCreatesTheFolderAndReplacesTheFile) {
    TempHome home;
    testing_support::HeadlessApp runner({testing_support::test_context()});
    auto path = config_path(runner.app());
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, home.config_file().string());
    EXPECT_FALSE(std::filesystem::exists(home.config_file().parent_path()));

    WallSettings s = with([](auto& s) { s.sid = "zywoo"; });
    save_settings(runner.app(), s);
    EXPECT_EQ(home.read_config(), settings_text(s));
    save_settings(runner.app(), default_settings());
    EXPECT_EQ(home.read_config(), settings_text(default_settings()));
    EXPECT_EQ(load_settings(runner.app()), default_settings());

    // Nothing but config.json is left in the folder: no temporary file survives a write.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home.config_file().parent_path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
    struct stat st {};
    ASSERT_EQ(::stat(home.config_file().c_str(), &st), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(Settings, SaveFailureKeepsTheOldFile) {
    TempHome home;
    testing_support::HeadlessApp runner({testing_support::test_context()});
    save_settings(runner.app(), default_settings());
    std::string before = home.read_config();
    std::filesystem::permissions(home.config_file().parent_path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    save_settings(runner.app(), with([](auto& s) { s.sid = "a"; }));
    std::filesystem::permissions(home.config_file().parent_path(), std::filesystem::perms::owner_all);
    if (::geteuid() != 0) {
        EXPECT_EQ(home.read_config(), before);
    }
}

}  // namespace
}  // namespace veldrake

// `wall_data` against the sample data service at the origin the program is built with.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "lib/commands.h"
#include "support/data_service/data_service.h"
#include "support/headless_app.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::DataService;
using testing_support::HeadlessApp;

namespace {

// Reads the whole file in binary mode, so the stored copy can be compared with the served text
// byte for byte, including the index's trailing newline.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WallDataOverTheNetwork, FetchesStoresAndAnswersEachCallOnItsOwn) {
    auto home = testing_support::make_temp_dir("wall-data");
    auto data = home / "data";
    // Writes into the service's data folder and creates parent folders first; the service answers
    // each request with the file at the same relative path.
    auto write = [&](const std::string& path, const std::string& text) {
        fs::create_directories((data / path).parent_path());
        std::ofstream(data / path, std::ios::binary) << text;
    };
    const std::string index = "{\"pros\": [{\"sid\": \"7\", \"name\": \"kestrel\", \"maps\": {\"de_nuke\": 30}}]}\n";
    write("index.json", index);
    for (int i = 0; i < 10; ++i) write("s/m/r" + std::to_string(i) + ".json", "{\"r\":" + std::to_string(i) + "}");
    DataService service(data, "server", VELDRAKE_DATA_SERVICE_PORT);
    // r0.json is answered after a 3 second delay, so the batch below can show that other calls do
    // not queue behind it; e/gone.json has no file and gets status 410.
    service.set_rules({{"s/m/r0.json", {{"delay", 3}}}, {"e/gone.json", {{"status", 410}}}});

    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    HeadlessApp app({.context = testing_support::test_context(),
                     .commands = [](shell::Invocation& inv) { return veldrake::dispatch_command(inv); }});
    auto invoke = [&](const std::string& path) {
        return app.backend().invoke("wall-0", "wall_data", {{"path", path}});
    };
    // Where the command stores fetched copies, below the XDG_CACHE_HOME set just above.
    const fs::path wall = home / "cache/app.veldrake.desktop/wall";

    auto [ok, answer] = invoke("index.json");
    EXPECT_TRUE(ok);
    // The answer is compact with sorted keys, while the stored file keeps the served text
    // unchanged.
    EXPECT_EQ(answer.dump(), R"({"pros":[{"maps":{"de_nuke":30},"name":"kestrel","sid":"7"}]})");
    EXPECT_EQ(read_text(wall / "index.json"), index);
    // A failed fetch answers false and one string made of the path, the status and its reason
    // phrase.
    EXPECT_EQ(invoke("e/gone.json"), std::make_pair(false, json("e/gone.json: HTTP 410 Gone")));

    // Ten at once, the first one slow: the others are answered while it still waits.
    std::atomic<int> finished{0};
    std::vector<std::future<std::pair<int, std::pair<bool, json>>>> calls;
    for (int i = 0; i < 10; ++i) {
        calls.push_back(std::async(std::launch::async, [&, i] {
            auto result = invoke("s/m/r" + std::to_string(i) + ".json");
            // finished++ gives each call its finishing rank: 0 for the first to return, 9 for the
            // last.
            return std::make_pair(finished++, result);
        }));
    }
    for (int i = 0; i < 10; ++i) {
        auto [order, result] = calls[i].get();
        EXPECT_EQ(result, std::make_pair(true, json({{"r", i}}))) << i;
        if (i == 0) {
            // r0 waits 3 seconds, so if the nine others were answered meanwhile it must take the
            // last rank, 9.
            EXPECT_EQ(order, 9) << "the slow fetch was not the last to finish";
        }
        EXPECT_EQ(read_text(wall / ("s/m/r" + std::to_string(i) + ".json")), "{\"r\":" + std::to_string(i) + "}");
    }
    // Every request the service saw, the ten concurrent ones included, must carry this user agent.
    for (const auto& request : service.requests()) EXPECT_EQ(request["user_agent"], "VELDRAKE-Desktop/0.3.0");
    std::error_code ec;
    fs::remove_all(home, ec);
}

}  // namespace

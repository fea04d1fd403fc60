/*
 * Tests shell pieces the app relies on: looking up brotli-packed embedded files for a request
 * path, glob matching of window labels, command checks against the ACL, the Responder's single
 * answer, exit requests and window labels. HeadlessApp runs the app with a test context, and its
 * backend acts in place of windows that invoke commands or close.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.h"
#include "shell/core.h"
#include "support/headless_app.h"

using testing_support::HeadlessApp;

namespace {

// Compresses at quality 5 into a buffer as large as Brotli's worst case plus slack;
// BrotliEncoderCompress writes the real length back into size, which then trims the result.
std::string pack(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// files points into the strings of packed, so its entries stay valid only while this Table lives
// unmoved; pointers are taken after every string is pushed so no later push_back can relocate
// them.
struct Table {
    std::vector<std::string> packed;
    shell::EmbeddedFiles files;
    explicit Table(std::vector<std::pair<std::string_view, std::string>> entries) {
        packed.reserve(entries.size());
        for (auto& [path, text] : entries) packed.push_back(pack(text));
        for (std::size_t i = 0; i < entries.size(); ++i)
            files.files.push_back({entries[i].first, reinterpret_cast<const unsigned char*>(packed[i].data()), packed[i].size()});
    }
};

// A request resolves as given, with a leading slash added, with .html appended, or as a
// directory's index.html, and anything left falls back to /index.html; without that file a miss
// yields nothing.
TEST(Assets, FindsTheFileForARequest) {
    Table table({{"/about.html", "about"},
                 {"/en/wall.html", "english"},
                 {"/index.html", "root"},
                 {"/site/index.html", "site"},
                 {"/wall.js", "script"}});
    struct Case {
        const char* request;
        const char* entry;
    } cases[] = {
        {"/wall.js", "/wall.js"},          {"wall.js", "/wall.js"},
        {"/en/wall.html", "/en/wall.html"}, {"/en/wall", "/en/wall.html"},
        {"/about", "/about.html"},          {"/site", "/site/index.html"},
        {"/", "/index.html"},               {"", "/index.html"},
        {"/zh-tw", "/index.html"},          {"/zh-tw/", "/index.html"},
        {"/nothing/here.css", "/index.html"},
    };
    for (const auto& c : cases) {
        auto asset = shell::load_asset(table.files, c.request);
        ASSERT_TRUE(asset) << c.request;
        EXPECT_EQ(asset->path, c.entry) << c.request;
    }
    // Bytes come back unpacked and the MIME type follows the extension.
    EXPECT_EQ(shell::load_asset(table.files, "/wall.js")->bytes, "script");
    EXPECT_EQ(shell::load_asset(table.files, "/wall.js")->mime, "text/javascript");

    Table without_index(std::vector<std::pair<std::string_view, std::string>>{{"/wall.js", "script"}});
    EXPECT_FALSE(shell::load_asset(without_index.files, "/missing"));
}

// A star matches any run of characters, including none, and the whole label must match, so
// "settings2" fails "settings".
TEST(Acl, GlobPatternsMatchWindowLabels) {
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    } cases[] = {
        {"wall-*", "wall-0", true}, {"wall-*", "wall-13", true}, {"wall-*", "wall-", true},
        {"wall-*", "wall", false},  {"settings", "settings", true}, {"settings", "settings2", false},
        {"*", "", true},            {"a*b*c", "aXXbYc", true},      {"a*b*c", "aXXbY", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::glob_match(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
}

// Plugin commands are checked per window label against the ACL, while the app's own commands reach
// any window, even "other"; listen answers 1 and then 2 across calls, argument errors name the key
// and the command, and names are case-sensitive, so "Echo" is not found.
TEST(Commands, ShellCommandsAreCheckedOwnCommandsAreNot) {
    HeadlessApp app({.context = testing_support::test_context(),
                     .commands = [](shell::Invocation& inv) {
                         // Returning false leaves the command unclaimed, which is how "Echo" ends
                         // as not found.
                         if (inv.command != "echo") return false;
                         auto text = shell::arg_string(inv, "text");
                         if (!text) inv.responder.reject(text.error());
                         else inv.responder.resolve(*text);
                         return true;
                     }});
    auto& backend = app.backend();
    struct Case {
        const char* window;
        const char* command;
        shell::Json payload;
        bool ok;
        shell::Json answer;
    } cases[] = {
        {"settings", "plugin:event|listen", {{"event", "wall:set"}}, true, 1},
        {"wall-3", "plugin:event|listen", {{"event", "wall:pause"}}, true, 2},
        {"other", "plugin:event|listen", {{"event", "x"}}, false, "Command plugin:event|listen not allowed by ACL"},
        {"settings", "plugin:window|close", shell::Json::object(), false, "Command plugin:window|close not allowed by ACL"},
        {"other", "echo", {{"text", "hi"}}, true, "hi"},
        {"settings", "echo", {{"text", 3}}, false,
         "invalid args `text` for command `echo`: invalid type: number, expected a string"},
        {"settings", "echo", shell::Json::object(), false,
         "invalid args `text` for command `echo`: command echo missing required key text"},
        {"settings", "Echo", shell::Json::object(), false, "Command Echo not found"},
    };
    for (const auto& c : cases) {
        auto [ok, answer] = backend.invoke(c.window, c.command, c.payload);
        EXPECT_EQ(ok, c.ok) << c.command;
        EXPECT_EQ(answer, c.answer) << c.command;
    }
}

// A copy shares the answered state with its original, so only the first answer is sent and later
// resolve_json or reject calls are dropped; resolve writes keys sorted, "a" before "b", and swaps
// invalid UTF-8 for U+FFFD, while resolve_json sends its text untouched.
TEST(Responder, SendsTextAndOnlyTheFirstAnswer) {
    using Sent = std::pair<bool, std::string>;  // ok, text
    struct Case {
        std::function<void(const shell::Responder&)> answer;
        Sent sent;
    } cases[] = {
        {[](const auto& r) {
             r.resolve(shell::Json{{"b", 1}, {"a", "\xc3\xa9"}});
         },
         {true, "{\"a\":\"\xc3\xa9\",\"b\":1}"}},
        // invalid UTF-8 does not fail the answer
        {[](const auto& r) { r.resolve(shell::Json("x\xff")); }, {true, "\"x\xef\xbf\xbd\""}},
        {[](const auto& r) { r.resolve_json(" [1, 2]\n"); }, {true, " [1, 2]\n"}},
        {[](const auto& r) { r.reject("index.json: HTTP 404 Not Found"); }, {false, "index.json: HTTP 404 Not Found"}},
    };
    for (const auto& c : cases) {
        std::vector<Sent> sent;
        shell::Responder responder([&](bool ok, std::string text) { sent.emplace_back(ok, std::move(text)); });
        auto copy = responder;
        c.answer(copy);
        responder.resolve_json("1");
        copy.reject("late");
        EXPECT_TRUE(responder.answered());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.sent) << c.sent.second;
    }
}

// Closing the only window asks to exit without a code, which the handler prevents, so the app
// still runs 100 ms later; exit(0) asks with a code and ends the run despite the same handler.
TEST(RunEvents, ExitWithoutCodeCanBePreventedExitWithCodeGoesThrough) {
    std::atomic<int> requests{0};
    HeadlessApp app({.context = testing_support::test_context(),
                     .setup = [](const shell::App& app) { return app.build_window({.label = "settings", .url = "en/wall.html"}); },
                     .on_run_event = [&](const shell::App&, shell::RunEvent& event) {
                         if (event.kind() != shell::RunEvent::Kind::ExitRequested) return;
                         ++requests;
                         if (!event.code()) event.prevent_exit();
                     }});
    app.backend().close_window("settings");
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(app.exited_within(std::chrono::milliseconds(100)));
    app.app().exit(0);
    EXPECT_EQ(app.wait_exit(), 0);
    EXPECT_EQ(requests, 2);
}

// A label stays taken while its window exists, and run_on_main_sync returns only after the closure
// ran on the main thread, which the test thread is not.
TEST(Windows, DestroyFreesTheLabelAndRunOnMainWaits) {
    HeadlessApp app({.context = testing_support::test_context()});
    auto handle = app.app();
    ASSERT_TRUE(handle.build_window({.label = "wall-0"}));
    EXPECT_FALSE(handle.build_window({.label = "wall-0"}));
    ASSERT_TRUE(handle.destroy("wall-0"));
    EXPECT_TRUE(handle.build_window({.label = "wall-0"}));
    bool ran_on_main = false;
    ASSERT_TRUE(handle.run_on_main_sync([&] { ran_on_main = handle.on_main_thread(); }));
    EXPECT_TRUE(ran_on_main);
    EXPECT_FALSE(handle.on_main_thread());
}

}  // namespace

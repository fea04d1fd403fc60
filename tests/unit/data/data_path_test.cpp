/*
 * Tests four data-layer functions on their own: which relative data paths are allowed, how HTTP
 * statuses become text, how a cached file is read as one JSON document, and which leftover part
 * files a cleanup removes. Each test is a table of cases checked against the function's result.
 * The two file-based tests work in a temporary folder named after the test's pid and remove it at
 * the end. The part-file test builds names from real pids of an ended process, the parent and the
 * test itself, so the cleanup must tell ended writers apart from running ones.
 */
#include "data/data_path.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "data/fetch.h"

using veldrake::data::valid_data_path;

TEST(DataPath, RuleTable) {
    struct Case {
        std::string path;
        bool valid;
    } cases[] = {
        {"index.json", true},
        {"cloud/de_mirage.json", true},
        {"p/76561198000000001/de_nuke.json", true},
        {"s/match_2291/r17.json", true},
        {"A-Z_09.json", true},
        {".json", true},
        {"a//b.json", true},
        {"./index.json", true},
        {"p/x/.json", true},
        {std::string(194, 'b') + ".json", true},            // 199 bytes
        {std::string(195, 'b') + ".json", false},           // 200 bytes
        {"s/" + std::string(189, 'm') + "/r1.json", true},  // 199 bytes in segments
        {"", false},
        {"json", false},
        {".jso", false},
        {"index.jso", false},
        {"index.JSON", false},
        {"index.Json", false},
        {"index.json.part", false},
        {"/index.json", false},
        {"../index.json", false},
        {"p/../index.json", false},
        {"p/a..b.json", false},
        {"..json", false},
        {"p/a b.json", false},
        {"p/a%2e.json", false},
        {"p\\a.json", false},
        {"p/caf\xc3\xa9.json", false},
        {"p/a:b.json", false},
        {"p/a?.json", false},
        {std::string("p/a\0.json", 9), false},
    };
    // Accepted paths use ASCII letters, digits, '-', '_', '.' and '/', end in lowercase ".json"
    // and are at most 199 bytes; "..", a leading slash, a space, '%', a backslash, ':', '?', a
    // non-ASCII byte or an embedded NUL (kept by building that string with length 9) are refused.
    // "./index.json" and "a//b.json" still pass.
    for (const auto& c : cases)
        EXPECT_EQ(valid_data_path(c.path), c.valid) << "\"" << c.path << "\" (" << c.path.size() << " bytes)";
}

// Registered codes give the code and reason phrase, 413 as "Content Too Large"; 418, 299 and 599
// give "<unknown status code>" after the number.
TEST(StatusText, ReasonPhrasesFromTheRegistry) {
    struct Case {
        long status;
        const char* text;
    } cases[] = {
        {404, "404 Not Found"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {301, "301 Moved Permanently"},
        {413, "413 Content Too Large"},
        {418, "418 <unknown status code>"},
        {299, "299 <unknown status code>"},
        {599, "599 <unknown status code>"},
    };
    for (const auto& c : cases) EXPECT_EQ(veldrake::data::status_text(c.status), c.text);
}

TEST(ReadCache, OneDocumentWithObjectMembersInKeyOrder) {
    // The folder name carries the test's pid, so runs in parallel processes do not share it.
    auto dir = std::filesystem::temp_directory_path() / ("veldrake-read-cache-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        std::string text;
        const char* document;  // compact; nullptr: nothing
    } cases[] = {
        {" \n\t{\"b\":1,\"a\":[true,false,null]}\r\n", R"({"a":[true,false,null],"b":1})"},
        {R"({"z":{"y":{"x":1,"c":2},"b":[{"k":1,"a":2}]},"A":0,"_":1})",
         R"({"A":0,"_":1,"z":{"b":[{"a":2,"k":1}],"y":{"c":2,"x":1}}})"},
        {R"({"k":1,"k":2})", R"({"k":2})"},
        {R"([-1,18446744073709551615,-9223372036854775808,0.5,1e2,-0.0])",
         "[-1,18446744073709551615,-9223372036854775808,0.5,100.0,-0.0]"},
        {"[123456789012345678901234567890]", "[1.2345678901234568e+29]"},
        {R"(["\u00e9\ud83d\ude00","tab\t","\"q\""])", "[\"\xc3\xa9\xf0\x9f\x98\x80\",\"tab\\t\",\"\\\"q\\\"\"]"},
        {"\"just a string\"", "\"just a string\""},
        {"42", "42"},
        {"", nullptr},
        {"   ", nullptr},
        {"{} x", nullptr},
        {"{}{}", nullptr},
        {"{\"a\":1", nullptr},
        {"[1,]", nullptr},
        {"{'a':1}", nullptr},
        {"[\"\xff\"]", nullptr},
        {"[1e99999]", nullptr},
        {"NaN", nullptr},
    };
    for (const auto& c : cases) {
        auto file = dir / "doc.json";
        // Each case overwrites the same file; binary mode keeps "\r\n" and the invalid byte as
        // written.
        std::ofstream(file, std::ios::binary) << c.text;
        // Surrounding whitespace is allowed, the last of duplicate keys wins, keys sort at every
        // depth, full 64-bit integers stay exact and a larger integer becomes a double; empty
        // text, trailing text, two documents, bad syntax, invalid UTF-8, an overflowing exponent
        // and NaN give no document.
        auto doc = veldrake::data::read_cache(file);
        if (c.document) {
            ASSERT_TRUE(doc) << c.text;
            EXPECT_EQ(doc->dump(), c.document) << c.text;
        } else {
            EXPECT_FALSE(doc) << c.text;
        }
    }
    // A missing file and a folder both give no document rather than throwing.
    EXPECT_FALSE(veldrake::data::read_cache(dir / "missing.json"));
    EXPECT_FALSE(veldrake::data::read_cache(dir));  // a folder
    std::filesystem::remove_all(dir);
}

// A process that has ended: its id names no running process.
pid_t ended_process() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    // waitpid reaps the child, so its pid no longer names a process, not even an exited one
    // waiting to be reaped.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

TEST(StaleParts, OnlyLeftoversOfEndedProcessesGo) {
    namespace fs = std::filesystem;
    auto dir = fs::temp_directory_path() / ("veldrake-stale-parts-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // The parent outlives the test, so its pid stands for a store that may still be writing, and
    // the test's own pid for one in this process.
    const std::string dead = std::to_string(ended_process()), live = std::to_string(::getppid()),
                      own = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {"index.json." + dead + "-0.part", true},
        {"p/7/de_nuke.json." + dead + "-12.part", true},
        {".json.json." + dead + "-3.part", true},
        {"index.json." + live + "-0.part", false},  // its store may still be running
        {"index.json." + own + "-1.part", false},
        {"index.json.part", false},  // names this program does not make
        {"index.json", false},
        {"index.json." + dead + ".part", false},
        {"index.json." + dead + "-x.part", false},
        {"index.txt." + dead + "-0.part", false},
        {"notes." + dead + "-0.part", false},
        {"index.json.-0.part", false},
        {"index.json.0-0.part", false},
    };
    // Only names of the form "<data path>.<pid>-<number>.part" with an ended pid go; a missing or
    // non-numeric number, a non-.json path, an empty pid or pid 0 keep the file.
    for (const auto& c : cases) {
        fs::create_directories((dir / c.name).parent_path());
        std::ofstream(dir / c.name) << "{}";
    }
    fs::create_directories(dir / "s");
    // A symbolic link and a folder with stale names must survive; only regular files are removed.
    fs::create_symlink(dir / "index.json", dir / ("s/link.json." + dead + "-0.part"));
    fs::create_directories(dir / ("s/d.json." + dead + "-0.part"));

    veldrake::data::remove_stale_parts(dir);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_symlink(dir / ("s/link.json." + dead + "-0.part")));
    EXPECT_TRUE(fs::is_directory(dir / ("s/d.json." + dead + "-0.part")));
    // A cache folder that does not exist yet is simply skipped.
    veldrake::data::remove_stale_parts(dir / "missing");  // no cache yet: nothing to do
    fs::remove_all(dir);
}

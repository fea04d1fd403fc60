#include "data/data_path.h"

#include <gtest/gtest.h>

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
    for (const auto& c : cases)
        EXPECT_EQ(valid_data_path(c.path), c.valid) << "\"" << c.path << "\" (" << c.path.size() << " bytes)";
}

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

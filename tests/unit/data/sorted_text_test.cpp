// The data command's text against nlohmann's own reader and dump() of the same cache file.
#include "data/sorted_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "data/fetch.h"

namespace fs = std::filesystem;
using veldrake::data::Document;
using veldrake::data::read_cache;
using veldrake::data::read_cache_text;
using veldrake::data::sorted_text;

namespace {

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("veldrake-sorted-text-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Same text as nlohmann's reader and dump() give for the file, and the value tree is that document.
void expect_same_as_tree(const fs::path& file, const std::string& label) {
    auto doc = read_cache(file);
    auto text = read_cache_text(file);
    ASSERT_EQ(static_cast<bool>(doc), static_cast<bool>(text)) << label;
    if (!doc) return;
    std::ifstream in(file, std::ios::binary);
    auto reference = Document::parse(in);
    EXPECT_EQ(*text, reference.dump()) << label;
    EXPECT_EQ(*doc, reference) << label;
}

}  // namespace

TEST(ReadCacheText, SameTextAsTheValueTree) {
    TempDir dir;
    struct Case {
        std::string text;
        const char* expected;  // nullptr: nothing
    } cases[] = {
        // key order, nesting, the last of a repeated key
        {R"({"z":{"y":{"x":1,"c":2},"b":[{"k":1,"a":2}]},"A":0,"_":1})",
         R"({"A":0,"_":1,"z":{"b":[{"a":2,"k":1}],"y":{"c":2,"x":1}}})"},
        {R"({"k":1,"a":0,"k":{"z":1,"k":[]},"k":[3]})", R"({"a":0,"k":[3]})"},
        {R"({"o":{"d":1,"d":2,"c":3,"d":4}})", R"({"o":{"c":3,"d":4}})"},
        {"{}", "{}"},
        {"[[],{},[{}]]", "[[],{},[{}]]"},
        // keys escaped like strings; byte order of the raw keys
        {R"({"b\"q":1,"a\\b":2,"c\nd":3,"\u0001":4,"\u0000x":5,"é":6,"e":7,"\u007f":8,"/":9})",
         "{\"\\u0000x\":5,\"\\u0001\":4,\"/\":9,\"a\\\\b\":2,\"b\\\"q\":1,\"c\\nd\":3,\"e\":7,\"\x7f\":8,"
         "\"\xc3\xa9\":6}"},
        // strings: short escapes, other control characters as \u00XX, UTF-8 and '/' as they are
        {R"(["\b\f\n\r\t","\u001f\u0000\u007f","\/","\u00e9\ud83d\ude00","\"\\"])",
         "[\"\\b\\f\\n\\r\\t\",\"\\u001f\\u0000\x7f\",\"/\",\"\xc3\xa9\xf0\x9f\x98\x80\",\"\\\"\\\\\"]"},
        // numbers
        {R"([-1,0,-0,18446744073709551615,9223372036854775807,-9223372036854775808])",
         "[-1,0,0,18446744073709551615,9223372036854775807,-9223372036854775808]"},
        {R"([-0.0,0.0,1.0,460.5,0.1,1e2,1E-7,-2.5e+300,5e-324,1.7976931348623157e308,123456.789e3,1e15,1e16,1e-4,1e-5])",
         "[-0.0,0.0,1.0,460.5,0.1,100.0,1e-07,-2.5e+300,5e-324,1.7976931348623157e+308,123456789.0,"
         "1e+15,1e+16,0.0001,1e-05]"},
        // beyond 64 bits: read as numbers with a fraction, as before
        {"[123456789012345678901234567890]", "[1.2345678901234568e+29]"},
        {"[-9223372036854775809]", "[-9.223372036854776e+18]"},
        // below the smallest number: zero, as the generic reader has it
        {"[1e-400,-1e-400,0.0000e-99999]", "[0.0,-0.0,0.0]"},
        {R"({"b":18446744073709551616,"a":true})", R"({"a":true,"b":1.8446744073709552e+19})"},
        {" \n\t{\"b\":1,\"a\":[true,false,null]}\r\n", R"({"a":[true,false,null],"b":1})"},
        {"\"just a string\"", "\"just a string\""},
        {"42", "42"},
        // not one document
        {"", nullptr},
        {"{} x", nullptr},
        {"[1,]", nullptr},
        {"[\"\xff\"]", nullptr},
        {"{\"\xff\":1}", nullptr},
        {"[1e99999]", nullptr},
    };
    for (const auto& c : cases) {
        auto file = dir.path / "doc.json";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        auto text = read_cache_text(file);
        if (c.expected) {
            ASSERT_TRUE(text) << c.text;
            EXPECT_EQ(*text, c.expected) << c.text;
        } else {
            EXPECT_FALSE(text) << c.text;
        }
        expect_same_as_tree(file, c.text);
    }
    EXPECT_FALSE(read_cache_text(dir.path / "missing.json"));
    EXPECT_FALSE(read_cache_text(dir.path));  // a folder
}

TEST(ReadCacheText, SampleDataFilesAsTheValueTree) {
    TempDir dir;
    auto out = dir.path / "data";
    std::string command =
        "python3 '" VELDRAKE_SAMPLE_TOOLS "/generate.py' '" + out.string() + "' --pros 2 --rounds 3 5 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
        ++files;
        expect_same_as_tree(entry.path(), entry.path().string());
    }
    EXPECT_GT(files, 10);  // index, map clouds, pro files and rounds
}

// Nesting is followed without recursion and refused past the limit, on every road to the reader; a number
// beyond 64 bits takes no other road.
TEST(SortedText, DeepNestingIsRefusedAsTooDeep) {
    const std::string kTooDeep = "The JSON document was too deep (too many nested objects and arrays)";
    auto nest = [](std::size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += open;
        text += inner;
        for (std::size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    const std::string big = "123456789012345678901234567890,";
    struct Case {
        std::string what;
        std::string text;
        std::string error;  // empty: read
    } cases[] = {
        {"arrays at the limit", nest(1024, "[", "", "]"), ""},
        {"objects at the limit", nest(1024, "{\"a\":", "1", "}"), ""},
        {"big number, arrays at the limit", "[" + big + nest(1023, "[", "", "]") + "]", ""},
        {"arrays past the limit", nest(1025, "[", "", "]"), kTooDeep},
        {"objects past the limit", nest(1025, "{\"a\":", "1", "}"), kTooDeep},
        {"big number, then deep arrays", "[" + big + nest(100000, "[", "", "]") + "]", kTooDeep},
        {"big number, then deep objects", "[" + big + nest(100000, "{\"k\":", "0", "}") + "]", kTooDeep},
        {"deep arrays, then a big number", nest(100000, "[", big + "1", "]"), kTooDeep},
        {"deep and never closed", std::string(100000, '['), kTooDeep},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = sorted_text(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, Document::parse(c.text).dump());
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
        auto file = dir.path / "doc.json";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(static_cast<bool>(read_cache_text(file)), c.error.empty());
        EXPECT_EQ(static_cast<bool>(read_cache(file)), c.error.empty());
    }
}

TEST(SortedText, ReaderMessages) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "Empty: no JSON found"},
        {"{\"a\" 1}",
         "The JSON document has an improper structure: missing or superfluous commas, braces, missing keys, etc."},
        {"[1 2]",
         "The JSON document has an improper structure: missing or superfluous commas, braces, missing keys, etc."},
        {"[tru]", "Problem while parsing an atom starting with the letter 't'"},
        {"[-]", "Problem while parsing a number"},
        {"[1.]", "Problem while parsing a number"},
        {"[\"\\ud83d\"]", "Problem while parsing a string"},
        {"[\"\\udc00\"]", "Problem while parsing a string"},
        {"[\"\\x\"]", "Problem while parsing a string"},
        {"[\"a\tb\"]", "Within strings, some characters must be escaped, we found unescaped characters"},
        {"[\"a", "A string is opened, but never closed."},
        {"[\"\xc3\"]", "The input is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto got = sorted_text(c.text);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error(), c.error) << c.text;
    }
}

// The data command's text against nlohmann's own reader and dump() of the same cache file.
#include "data/sorted_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "data/fetch.h"

namespace fs = std::filesystem;
using veldrake::data::Document;
using veldrake::data::kMaxDepth;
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

namespace {

// The reader's text for `text` is nlohmann's dump() of its own parse.
void expect_as_dump(const std::string& text, const std::string& label) {
    auto got = sorted_text(text);
    ASSERT_TRUE(got) << label << ": " << got.error();
    EXPECT_EQ(*got, Document::parse(text).dump()) << label;
}

}  // namespace

// Doubles are written with dump()'s own digits, which are not always the shortest that read back the same
// (the standard library's shortest form differs on these), around its switches to exponent form, and
// integers stay as written on each side of 64 bits.
TEST(SortedText, NumbersAsDumpWritesThem) {
    const char* table[] = {
        // dump() gives more digits than the shortest for these
        "2.8999999999999998e+22", "3.2659217099717592e16", "6.1648867009999995e+18", "1.9999999999999998e+23",
        "5.9004620000000003e+20", "-1922616640276132.2", "-2.5229237582082789e-228", "6.8482232000000007e+20",
        // signs, zero, the exponent form's edges
        "-0.0", "0e0", "-0e-0", "-0.0e+5", "123456789012345.6", "1234567890123456.7", "99999999999999.9", "1e14",
        "1e15", "0.001", "0.0001", "0.00001", "1.5e-4", "1.5e-5", "1e100", "1e-100", "1e308", "4.9e-324",
        "2.2250738585072014e-308", "2.2250738585072011e-308", "0.1", "0.30000000000000004", "9007199254740993.0",
        // integers: as written up to 64 bits, then doubles
        "-0", "0", "999999999999999999", "-999999999999999999", "1000000000000000000", "-1000000000000000000",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "-18446744073709551616", "100000000000000000000",
        "12345678901234567890123", "1E2", "1e+2", "-1E-2"};
    for (const char* number : table) {
        expect_as_dump(number, number);
        expect_as_dump(std::string("[") + number + "," + number + "]", number);
        expect_as_dump(std::string("{\"b\":") + number + ",\"a\":" + number + "}", number);
    }
    // Generated: doubles from every part of the range, written with 1 to 17 significant digits.
    std::mt19937_64 rng(20260);
    std::string many = "[";
    for (int i = 0; i < 20000; ++i) {
        double value = 0;
        std::uint64_t bits = rng();
        std::memcpy(&value, &bits, sizeof value);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*g", static_cast<int>(1 + rng() % 17), value);
        if (!std::isfinite(std::strtod(buffer, nullptr))) continue;  // also those rounded up past the largest
        many += (many.size() > 1 ? "," : "") + std::string(buffer);
    }
    many += "]";
    expect_as_dump(many, "generated doubles");
}

// Members are written in order however objects that need reordering nest: inside each other, inside
// objects already in order, as values dropped for a repeated key, side by side, with white space around
// every token.
TEST(SortedText, NestedReorderingAsDump) {
    const char* table[] = {
        R"({"b":{"y":1,"x":{"q":[{"n":1,"m":2}],"p":0}},"a":{"d":[{"q":1,"p":2}],"c":0}})",
        R"({"a":{"z":1,"b":2},"b":[{"d":1,"c":2}],"c":{"e":{"g":1,"f":2}}})",
        R"({"k":{"z":1,"a":2},"a":0,"k":{"y":{"b":1,"a":2},"x":1},"k":[{"d":{"f":1,"e":2},"c":3}]})",
        R"({"k":[{"b":1,"a":2}],"k":1,"j":{"b":1,"a":2}})",
        R"([{"a":1},{"b":{"d":1,"c":2}},{"c":{"e":1}},{"z":{"y":{"x":{"w":{"v":1,"u":2}}}}}])",
        R"([{"b":{"d":1,"c":2},"a":1},{"f":1,"e":2},{"h":{"j":{"l":1,"k":2},"i":3},"g":[{"n":1,"m":2}]}])",
        R"({"b":1,"":2,"\n":3,"\u0000":4,"a\u0000":5,"a":6})",
        R"({"b":"\u00e9\n","a":"\/","c":{"\"":1,"\\":2}})",
        " { \"b\" : [ 1 , { \"d\" : -0 , \"c\" : 1.50 } ] ,\n\t\"a\" : { \"f\" : true , \"e\" : null }\r\n } ",
    };
    for (const char* text : table) expect_as_dump(text, text);
}

// Generated documents both deep (to the limit) and wide, their keys shuffled, some repeated.
TEST(SortedText, DeepAndWideAsDump) {
    std::mt19937 rng(7);
    auto key = [&] {
        return "\"" + std::string(1, static_cast<char>('a' + rng() % 6)) + std::to_string(rng() % 3) + "\"";
    };
    auto scalar = [&]() -> std::string {
        switch (rng() % 4) {
            case 0:
                return std::to_string(static_cast<int>(rng() % 2000) - 1000);
            case 1:
                return std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100) + "e" +
                       std::to_string(rng() % 30);
            case 2:
                return "\"s\\u00e9" + std::to_string(rng() % 9) + "\"";
            default:
                return "[true,null]";
        }
    };
    auto wide_object = [&](std::size_t members) {
        std::string text = "{";
        for (std::size_t i = 0; i < members; ++i) text += (i ? ", " : "") + key() + ": " + scalar();
        return text + "}";
    };
    for (int round = 0; round < 6; ++round) {
        std::size_t depth = round < 3 ? kMaxDepth - 2 : 1 + rng() % 200;  // with values two deeper inside
        std::string open, close;
        for (std::size_t level = 0; level < depth; ++level) {
            bool object = rng() % 4 != 0;
            std::string before, after;
            for (std::size_t i = rng() % 4; i > 0; --i)
                before += (object ? key() + ":" : "") + wide_object(rng() % 8) + ",";
            for (std::size_t i = rng() % 4; i > 0; --i)
                after += "," + (object ? key() + ":" : "") + (rng() % 2 ? scalar() : wide_object(rng() % 8));
            open += (object ? "{" : "[") + before + (object ? key() + ":" : "");
            close = after + (object ? "}" : "]") + close;
        }
        std::string text = open + wide_object(20) + close;
        SCOPED_TRACE("round " + std::to_string(round) + ", depth " + std::to_string(depth));
        expect_as_dump(text, "generated");
        // The same document read back from dump()'s indented text.
        expect_as_dump(Document::parse(text).dump(2), "indented");
    }
}

// Strings are looked at eight bytes at a time: an escape, a quote, a control character or a byte above
// ASCII is found at every place in a long string.
TEST(SortedText, LongStringsFoundAtEveryOffset) {
    const std::string kUnescaped = "Within strings, some characters must be escaped, we found unescaped characters";
    for (std::size_t offset = 0; offset < 20; ++offset) {
        std::string before(offset, 'x'), after(19 - offset, 'y');
        for (const char* inner : {"\\\"", "\\\\", "\\n", "\\u0001", "\\u00e9", "\xc3\xa9", "\x7f", "~"}) {
            std::string text = "{\"k" + before + inner + after + "\":\"" + before + inner + after + "\",\"a\":1}";
            expect_as_dump(text, text);
        }
        for (const char* raw : {"\x01", "\n", "\x1f"}) {
            auto got = sorted_text("[\"" + before + raw + after + "\"]");
            ASSERT_FALSE(got) << offset;
            EXPECT_EQ(got.error(), kUnescaped) << offset;
        }
        EXPECT_FALSE(sorted_text("[\"" + before + after)) << offset;  // never closed
    }
}

// The cached fetch against the sample data service over real TLS, trusting only the built-in roots.
#include "data/fetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "support/data_service/data_service.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::DataService;
using veldrake::data::fetch_json;
using veldrake::data::FetchOptions;
using veldrake::data::Timeouts;

namespace {

// Creates the parent folders first, so any nested data path can be written.
void write_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets the modification time to `age` before `now` (a negative age lies in the future).
void set_age(const fs::path& file, std::chrono::system_clock::time_point now, std::chrono::duration<double> age) {
    // Subtracts the age in the clock's own units and splits the result into seconds and
    // nanoseconds; e.g. an age of -0.5 s dates the file half a second after now.
    auto when = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(age);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // The first entry is the access time and the second the modification time; both get the same
    // value, and flags 0 means a symbolic link is followed.
    timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Lists every ".part" file anywhere below dir; an empty list means no store left a temporary file
// behind, and a missing dir counts as empty.
std::vector<fs::path> part_files(const fs::path& dir) {
    std::vector<fs::path> parts;
    if (!fs::exists(dir)) return parts;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().string().ends_with(".part")) parts.push_back(entry.path());
    }
    return parts;
}

// "doc:" and the compact document, or "error:" and the text.
std::string outcome(const std::expected<json, std::string>& result) {
    return result ? "doc:" + result->dump() : "error:" + result.error();
}

class Fetch : public ::testing::Test {
protected:
    // Each test serves from a fresh data folder and caches into a "wall" folder that does not
    // exist until the first store creates it.
    fs::path data = testing_support::make_temp_dir("data");
    fs::path cache = testing_support::make_temp_dir("cache") / "wall";  // made by the first store
    // now is taken once and handed to every fetch through options, so the ages set with set_age
    // are measured against the same instant the fetch uses.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    std::unique_ptr<DataService> service;

    void SetUp() override { service = std::make_unique<DataService>(data); }
    void TearDown() override {
        service.reset();
        std::error_code ec;
        fs::remove_all(data, ec);
        fs::remove_all(cache.parent_path(), ec);
    }
    // Each call carries the service's origin, the fixed now and either default timeouts or those
    // of the case.
    FetchOptions options(Timeouts timeouts = {}) const {
        return {.origin = service->origin(), .timeouts = timeouts, .now = now};
    }
    // Served and cached copies that tell apart where an answer came from.
    void serve(const std::string& path, const std::string& text) { write_file(data / path, text); }
    // An empty text stands for the {"from":"cache"} marker, so a result shows whether it came from
    // the cache or from the service, whose files hold {"from":"server"}.
    void cache_copy(const std::string& path, std::chrono::duration<double> age, const std::string& text = "") {
        write_file(cache / path, text.empty() ? R"({"from":"cache"})" : text);
        set_age(cache / path, now, age);
    }
};

TEST_F(Fetch, ErrorTableWithAndWithoutACachedCopy) {
    const std::string kImproper =
        "The JSON document has an improper structure: missing or superfluous commas, braces, missing keys, etc.";
    struct Case {
        std::string path;
        json rule;
        std::string error;   // without a cached copy; a trailing "*" matches any rest
        bool stale_allowed;  // a cached copy replaces the error
        Timeouts timeouts = {};
    } cases[] = {
        {"index.json", {{"status", 404}}, "index.json: HTTP 404 Not Found", true},
        {"e/500.json", {{"status", 500}}, "e/500.json: HTTP 500 Internal Server Error", true},
        {"e/599.json", {{"status", 599}}, "e/599.json: HTTP 599 <unknown status code>", true},
        {"e/302.json", {{"status", 302}}, "e/302.json: HTTP 302 Found", true},
        {"e/huge.json", {{"length", 67108865}}, "e/huge.json: too large", true},
        {"e/limit.json", {{"length", 67108864}}, "network: *", true},  // passes the limit, then the body falls short
        {"e/unbounded.json", {{"fill", 67108865}, {"no_length", true}}, "e/unbounded.json: too large", true},
        {"e/truncated.json", {{"truncate", 5}}, "network: *", true},
        {"e/redirects.json", {{"redirect", 11}}, "network: *", true},
        {"e/slow.json", {{"delay", 4}}, "network: *", true, {1500ms, 20s}},
        {"e/notjson.json", {{"body", "<html>oops</html>"}}, "e/notjson.json: " + kImproper, false},
        {"e/empty.json", {{"body", "  \n"}}, "e/empty.json: Empty: no JSON found", false},
        {"e/trailing.json", {{"body", "{} x"}}, "e/trailing.json: " + kImproper, false},
        {"e/cut.json", {{"body", "{\"pts\":[1,2"}}, "e/cut.json: " + kImproper, false},
        {"p/../index.json", json::object(), "bad path: p/../index.json", false},
    };
    json rules = json::object();
    for (const auto& c : cases) {
        // The ".." path is given index.json to serve, so only the path check can stop that fetch.
        serve(c.path.find("..") == std::string::npos ? c.path : "index.json", R"({"from":"server"})");
        rules[c.path] = c.rule;
    }
    service->set_rules(rules);

    // One fetch against the table: with a cached copy and stale_allowed the cache marker must come
    // back, an error ending in "*" is compared only up to the star, and any other error must match
    // in full.
    auto check = [&](const Case& c, bool cached) {
        auto got = outcome(fetch_json(cache, c.path, options(c.timeouts)));
        SCOPED_TRACE(c.path + (cached ? " with a cached copy" : " without a cached copy"));
        if (cached && c.stale_allowed) {
            EXPECT_EQ(got, R"(doc:{"from":"cache"})");
        } else if (c.error.ends_with("*")) {
            EXPECT_TRUE(got.starts_with("error:" + c.error.substr(0, c.error.size() - 1))) << got;
        } else {
            EXPECT_EQ(got, "error:" + c.error);
        }
    };
    // First pass with an empty cache, so every case shows its own error.
    for (const auto& c : cases) check(c, false);
    for (const auto& c : cases) {
        if (c.path.find("..") != std::string::npos) continue;
        // A failed fetch creates no file at its path.
        EXPECT_FALSE(fs::exists(cache / c.path)) << c.path << ": a failed fetch stores nothing";
        // Eight days old, older than any freshness window in this file, so each call first asks
        // the service and falls back on the copy only if the service fails.
        cache_copy(c.path, 8 * 24h);  // stale, so every call asks the service
    }
    // Second pass: network and HTTP failures now answer the stale copy, while unparsable bodies
    // and the bad path still give their errors.
    for (const auto& c : cases) check(c, true);

    // An unparsable answer leaves the older copy as it was; a bad path is never asked for.
    for (const auto& c : cases) {
        if (c.stale_allowed || c.path.find("..") != std::string::npos) continue;
        // A body that fails to parse returns its error and leaves the older copy on disk
        // unchanged.
        EXPECT_EQ(read_text(cache / c.path), R"({"from":"cache"})") << c.path;
    }
    // The path with ".." was never sent to the service.
    for (const auto& request : service->requests())
        EXPECT_EQ(request["path"].get<std::string>().find(".."), std::string::npos);
    // e/500.json was asked once in each of the two passes, so a failing status is not retried.
    EXPECT_EQ(service->count("e/500.json"), 2);
    // Neither the stores nor the failed fetches left a part file.
    EXPECT_TRUE(part_files(cache).empty());
}

TEST_F(Fetch, BodyTimeoutAndRedirectChains) {
    serve("e/slowbody.json", R"({"from":"server"})");
    serve("e/ten.json", R"({"from":"server"})");
    service->set_rules({{"e/slowbody.json", {{"body_delay", 4}}}, {"e/ten.json", {{"redirect", 10}}}});
    // A 1 s timeout in the second field against a 4 s body delay gives a network error.
    EXPECT_TRUE(outcome(fetch_json(cache, "e/slowbody.json", options({30s, 1s}))).starts_with("error:network: "));
    cache_copy("e/slowbody.json", 30 * 24h);
    // Even a copy thirty days old replaces the body timeout error.
    EXPECT_EQ(outcome(fetch_json(cache, "e/slowbody.json", options({30s, 1s}))), R"(doc:{"from":"cache"})");
    // A chain of ten redirects is followed to the document, while the table's eleven fail as a
    // network error.
    EXPECT_EQ(outcome(fetch_json(cache, "e/ten.json", options())), R"(doc:{"from":"server"})");
    // Eleven requests on this path: the first one and each of the ten redirects.
    EXPECT_EQ(service->count("e/ten.json"), 11);
}

TEST_F(Fetch, FreshnessByModificationTime) {
    using Age = std::chrono::duration<double>;
    struct Case {
        std::string path;
        Age age;
        bool from_cache;
    } cases[] = {
        {"index.json", Age(0), true},
        {"index.json", Age(21599.9), true},
        {"index.json", Age(21600.0), false},
        {"index.json", Age(86400), false},
        {"cloud/de_inferno.json", Age(6 * 86400), true},
        {"cloud/de_inferno.json", Age(604799.9), true},
        {"cloud/de_inferno.json", Age(604800), false},
        {"x/index.json", Age(21600), true},  // only the index itself ages in six hours
        {"index.json", Age(-100), false},    // dated in the future
        {"cloud/de_inferno.json", Age(-0.5), false},
    };
    serve("index.json", R"({"from":"server"})");
    serve("cloud/de_inferno.json", R"({"from":"server"})");
    serve("x/index.json", R"({"from":"server"})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " aged " + std::to_string(c.age.count()) + " s");
        // Each case starts from an empty cache, so only its own copy can answer.
        fs::remove_all(cache);
        cache_copy(c.path, c.age);
        // The change in the service's count shows whether this fetch made a request.
        int before = service->count(c.path);
        auto got = outcome(fetch_json(cache, c.path, options()));
        EXPECT_EQ(got, c.from_cache ? R"(doc:{"from":"cache"})" : R"(doc:{"from":"server"})");
        EXPECT_EQ(service->count(c.path) - before, c.from_cache ? 0 : 1);
    }

    // A copy from the future is not fresh, yet it is the stale copy when the service fails.
    service->set_rules({{"index.json", {{"status", 500}}}});
    fs::remove_all(cache);
    // Dated an hour ahead, the copy is not fresh, so the service is asked, fails with 500 and the
    // copy is served.
    cache_copy("index.json", Age(-3600));
    EXPECT_EQ(outcome(fetch_json(cache, "index.json", options())), R"(doc:{"from":"cache"})");
}

TEST_F(Fetch, BrokenFreshCopyCountsAsAbsent) {
    serve("index.json", R"({"from":"server"})");
    // Ten seconds old and fresh, but the text is cut off, so it is fetched again and overwritten
    // with the served body.
    cache_copy("index.json", 10s, "{\"from\":");
    EXPECT_EQ(outcome(fetch_json(cache, "index.json", options())), R"(doc:{"from":"server"})");
    EXPECT_EQ(read_text(cache / "index.json"), R"({"from":"server"})");

    service->set_rules({{"index.json", {{"status", 404}}}});
    cache_copy("index.json", 10s, "not json");
    // With the service failing, the broken copy is not used as a stale copy either.
    EXPECT_EQ(outcome(fetch_json(cache, "index.json", options())), "error:index.json: HTTP 404 Not Found");
}

// A big number sends no document around the depth limit, whether it comes from the service or the cache.
TEST_F(Fetch, TooDeepDocumentsFromTheServiceAndTheCache) {
    const std::string kTooDeep = "The JSON document was too deep (too many nested objects and arrays)";
    // A 30-digit integer before the nesting, then 100000 levels of arrays; with or without the
    // number, both texts must fail with the depth error.
    const std::string deep =
        "[123456789012345678901234567890," + std::string(100000, '[') + std::string(100000, ']') + "]";
    const std::string plain = std::string(100000, '[') + std::string(100000, ']');
    for (const auto& text : {deep, plain}) {
        fs::remove_all(cache);
        serve("index.json", text);
        EXPECT_EQ(outcome(fetch_json(cache, "index.json", options())), "error:index.json: " + kTooDeep);
        // The too-deep answer is not stored.
        EXPECT_FALSE(fs::exists(cache / "index.json"));

        // Found fresh in the cache it counts as absent; as the only copy it is no stale copy.
        serve("index.json", R"({"from":"server"})");
        // A fresh but too-deep copy counts as absent, so the served document is fetched and
        // replaces it.
        cache_copy("index.json", 10s, text);
        EXPECT_EQ(outcome(fetch_json(cache, "index.json", options())), R"(doc:{"from":"server"})");
        service->set_rules({{"index.json", {{"status", 500}}}});
        // Written again, since the previous fetch replaced it with the server's copy.
        cache_copy("index.json", 10s, text);
        EXPECT_EQ(outcome(fetch_json(cache, "index.json", options())),
                  "error:index.json: HTTP 500 Internal Server Error");
        service->set_rules(json::object());
    }
}

// What a tampered disk puts in place of a cache file is no copy: the file is fetched again, without a
// hang or a read of the whole thing, and it is no stale copy either.
TEST_F(Fetch, CacheFilesThatAreNoCopy) {
    // Writes '[', then size minus 3 spaces in chunks of up to 1 MiB, then "1]", so the file is
    // exactly size bytes and parses as [1]; size must be at least 3.
    auto padded = [](const fs::path& file, std::uint64_t size) {  // one JSON document of exactly `size` bytes
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out << '[';
        std::string spaces(1 << 20, ' ');
        for (std::uint64_t left = size - 3; left > 0;) {
            auto n = std::min<std::uint64_t>(left, spaces.size());
            out.write(spaces.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        out << "1]";
    };
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;
        bool served;  // from the cache, no request
    } cases[] = {
        {"a document of exactly the body limit", [&](const fs::path& f) { padded(f, veldrake::data::kMaxBody); }, true},
        {"the same one byte longer", [&](const fs::path& f) { padded(f, veldrake::data::kMaxBody + 1); }, false},
        {"a sparse file of 100 GB",
         [](const fs::path& f) {
             // Three real bytes, then resize_file stretches the file to 100 GiB, all of it beyond
             // those bytes reading as zeros.
             write_file(f, "[1]");
             fs::resize_file(f, std::uint64_t(100) << 30);
         },
         false},
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, false},
        {"a symbolic link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, false},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, false},
    };
    // Each case puts the same bad file at two paths: "up" must be fetched again from the service,
    // and "down", whose service answers 500, must give the error instead of the file.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string up = "h/" + std::to_string(i) + "/up.json", down = "h/" + std::to_string(i) + "/down.json";
        serve(up, R"({"from":"server"})");
        service->set_rules({{down, {{"status", 500}}}});
        for (const auto& path : {up, down}) {
            fs::create_directories((cache / path).parent_path());
            c.make(cache / path);
            // set_age follows links, so the link to /dev/zero is left undated.
            if (!fs::is_symlink(cache / path)) set_age(cache / path, now, 10s);
        }
        auto got = outcome(fetch_json(cache, up, options()));
        EXPECT_EQ(got, c.served ? "doc:[1]" : R"(doc:{"from":"server"})");
        // Only the document exactly at the body limit is served from the cache without a request;
        // every other case asks once.
        EXPECT_EQ(service->count(up), c.served ? 0 : 1);
        if (!c.served) {
            EXPECT_EQ(outcome(fetch_json(cache, down, options())),
                      "error:" + down + ": HTTP 500 Internal Server Error");
        }
        // Removes this case's files, the FIFO and folder included, before the next case reuses its
        // index in new paths.
        fs::remove_all(cache / "h");
    }
    EXPECT_TRUE(part_files(cache).empty());
}

TEST_F(Fetch, StoresTheBodyByteForByteInNewFolders) {
    const std::string body = "{ \"z\" : 1,\n  \"a\": [3, 2],\t\"m\": {\"y\": null, \"b\": \"\\u00e9\"} }\n";
    serve("p/76561198000000001/de_mirage.json", body);
    auto got = fetch_json(cache, "p/76561198000000001/de_mirage.json", options());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->dump(), R"({"a":[3,2],"m":{"b":"é","y":null},"z":1})");
    // The store created the missing intermediate folders.
    EXPECT_TRUE(fs::is_directory(cache / "p"));
    EXPECT_TRUE(fs::is_directory(cache / "p/76561198000000001"));
    EXPECT_EQ(read_text(cache / "p/76561198000000001/de_mirage.json"), body);
    EXPECT_TRUE(part_files(cache).empty());

    // A last segment that is only ".json" is a data path like any other.
    for (const std::string path : {".json", "p/7/.json"}) {
        // Served and stored under paths whose last segment is just ".json".
        serve(path, "[1]");
        EXPECT_EQ(outcome(fetch_json(cache, path, options())), "doc:[1]") << path;
        EXPECT_EQ(read_text(cache / path), "[1]") << path;
    }
    EXPECT_TRUE(part_files(cache).empty());

    // The stored copy is now fresh: no second request.
    EXPECT_TRUE(fetch_json(cache, "p/76561198000000001/de_mirage.json", {.origin = service->origin()}));
    EXPECT_EQ(service->count("p/76561198000000001/de_mirage.json"), 1);
}

TEST_F(Fetch, RequestHeaders) {
    serve("index.json", "[]");
    // One fetch, so exactly one request with these headers and method.
    ASSERT_TRUE(fetch_json(cache, "index.json", options()));
    auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["user_agent"], "VELDRAKE-Desktop/0.3.0");
    EXPECT_EQ(requests[0]["accept"], "*/*");
    EXPECT_EQ(requests[0]["method"], "GET");
}

TEST_F(Fetch, ConcurrentFetchesEachGetTheirAnswer) {
    // Big enough that stores of one path overlap.
    std::string big = "[";
    for (int i = 0; i < 60000; ++i) big += (i ? "," : "") + std::to_string(i * 7919 % 100003);
    big += "]";
    serve("cloud/de_overpass.json", big);
    for (int i = 0; i < 10; ++i) serve("s/m" + std::to_string(i) + "/r1.json", "{\"n\":" + std::to_string(i) + "}");

    // same holds ten fetches racing on one large path, different one fetch for each of ten paths;
    // every result must be the full document of its own path.
    std::vector<std::string> same(10), different(10);
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
        threads.emplace_back([&, i] { same[i] = outcome(fetch_json(cache, "cloud/de_overpass.json", options())); });
        threads.emplace_back(
            [&, i] { different[i] = outcome(fetch_json(cache, "s/m" + std::to_string(i) + "/r1.json", options())); });
    }
    // All twenty threads finish before any result is checked.
    for (auto& t : threads) t.join();
    const std::string expected_big = "doc:" + json::parse(big).dump();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(same[i], expected_big) << i;
        EXPECT_EQ(different[i], "doc:{\"n\":" + std::to_string(i) + "}");
        EXPECT_EQ(read_text(cache / ("s/m" + std::to_string(i) + "/r1.json")), "{\"n\":" + std::to_string(i) + "}");
    }
    // The stored big file is the whole served text, not a mix of overlapping stores.
    EXPECT_EQ(read_text(cache / "cloud/de_overpass.json"), big);
    EXPECT_TRUE(part_files(cache).empty());
}

TEST_F(Fetch, UnreachableOrUntrustedServiceIsANetworkError) {
    serve("index.json", R"({"from":"server"})");
    // Two more services over the same data: one with a certificate for another name and one signed
    // by a root the fetch does not know.
    auto wrong_host = std::make_unique<DataService>(data, "wrong-host");
    auto untrusted = std::make_unique<DataService>(data, "untrusted");
    struct Case {
        const char* what;
        std::string origin;
    } cases[] = {
        {"refused connection", "https://127.0.0.1:" + std::to_string(testing_support::free_port())},
        {"certificate for another name", wrong_host->origin()},
        {"certificate from an unknown root", untrusted->origin()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(cache);
        // Without a cached copy each failure surfaces as "network: ".
        auto without = outcome(fetch_json(cache, "index.json", {.origin = c.origin, .now = now}));
        EXPECT_TRUE(without.starts_with("error:network: ")) << without;
        // Seven hours exceeds the six-hour window for index.json, so the service is still asked
        // and its failure falls back on the copy.
        cache_copy("index.json", 7h);
        EXPECT_EQ(outcome(fetch_json(cache, "index.json", {.origin = c.origin, .now = now})),
                  R"(doc:{"from":"cache"})");
    }
    // Neither service counted a request, so the connection was refused before any request was
    // sent.
    EXPECT_EQ(wrong_host->count("index.json"), 0);
    EXPECT_EQ(untrusted->count("index.json"), 0);

    // The system's store, here pointed at the unknown root, is not consulted.
    fs::remove_all(cache);
    ::setenv("SSL_CERT_FILE", (testing_support::test_certs() / "other-ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", testing_support::test_certs().c_str(), 1);
    // SSL_CERT_FILE and SSL_CERT_DIR point at the test certificates with the unknown root, yet the
    // fetch still fails, so only the built-in roots count.
    auto got = outcome(fetch_json(cache, "index.json", {.origin = untrusted->origin(), .now = now}));
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    EXPECT_TRUE(got.starts_with("error:network: ")) << got;
}

TEST_F(Fetch, ProxyFromTheEnvironment) {
    serve("index.json", R"({"from":"server"})");
    // The proxy runs with the cache's parent folder as its working folder.
    testing_support::Tinyproxy proxy(cache.parent_path());
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    ::setenv("https_proxy", proxy.url().c_str(), 1);
    // no_proxy and NO_PROXY were cleared, so the request to localhost goes through https_proxy.
    auto got = outcome(fetch_json(cache, "index.json", options()));
    ::unsetenv("https_proxy");
    EXPECT_EQ(got, R"(doc:{"from":"server"})");
    // The proxy's log must show a CONNECT to the service's port, proving the request went through
    // it.
    EXPECT_NE(proxy.log().find("CONNECT localhost:" + std::to_string(service->port())), std::string::npos)
        << proxy.log();

    // A proxy that is gone is a network error.
    ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(testing_support::free_port())).c_str(), 1);
    // The cache is emptied, so no stale copy can hide the failure of the dead proxy.
    fs::remove_all(cache);
    got = outcome(fetch_json(cache, "index.json", options()));
    ::unsetenv("https_proxy");
    EXPECT_TRUE(got.starts_with("error:network: ")) << got;
}

}  // namespace

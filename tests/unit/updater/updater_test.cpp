// The updater against the sample data service over real TLS: the feed, the download, the signature
// check and the installation, with keys made by minisign at test time.

#include "shell/plugins/updater.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "data/ca_bundle.h"
#include "support/data_service/data_service.h"
#include "support/headless_app.h"
#include "unit/updater/support.h"

namespace {

using namespace updater_test;
using namespace std::chrono_literals;
using shell::plugins::Update;
using shell::plugins::Updater;
using Json = nlohmann::json;

// The service serves work_/download under /download/, so publish writes the file this path names.
const std::string kFeed = "/download/update.json";

// Each test gets a fresh work folder holding a data folder, a download folder, an app folder with
// the old program, a new key pair, and a running data service.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = temp_folder("updater");
        fs::create_directories(work_ / "data");
        fs::create_directories(work_ / "download");
        fs::create_directories(work_ / "app");
        program_ = work_ / "app" / "veldrake";
        // kOld declares and reports 0.3.0, which matches the current version the updater is given.
        write_file(program_, kOld);
        // The updater runs the program with --check-release, so the file must be executable.
        fs::permissions(program_, fs::perms(0755));
        key_ = make_key(work_ / "key");
        service_ = std::make_unique<testing_support::DataService>(work_ / "data", "server", 0, work_ / "download");
    }
    void TearDown() override {
        // The service is stopped before the folder it serves from is removed.
        service_.reset();
        fs::remove_all(work_);
    }

    // Builds a new Updater on every call. The defaults allow a package of at most 1 << 20 =
    // 1048576 bytes and a 120 s download; tests pass smaller values to reach those limits. pubkey
    // takes the raw text of key.pub here, while the plugin config in the replacement test takes it
    // as Base64.
    Updater updater(std::uint64_t max_package = 1 << 20, std::chrono::seconds deadline = 120s) const {
        return Updater({.endpoints = {service_->origin() + kFeed},
                        .pubkey = key_.pub_text(),
                        .product = "VELDRAKE",
                        .current = *shell::plugins::parse_version("0.3.0"),
                        .program = program_.string(),
                        .roots = veldrake::data::ca_bundle(),
                        .user_agent = "updater-test",
                        .max_package = max_package,
                        .download_deadline = deadline});
    }
    // package_url and package_file name the same package: the URL as served, the path on disk.
    std::string package_url() const { return service_->origin() + "/download/veldrake.tar.gz"; }
    fs::path package_file() const { return work_ / "download" / "veldrake.tar.gz"; }

    // A release of the new program, signed with `key`; the signature's text.
    std::string release(const SigningKey& key, bool legacy = false) const {
        // A single File entry named "veldrake" holding kNew, with mode 0755.
        write_package(package_file(), {{"veldrake", kNew}});
        // The default SignOptions comment is "VELDRAKE 0.4.0", so this release matches a feed that
        // offers 0.4.0.
        return sign(key, package_file(), {.legacy = legacy});
    }
    void publish(const Json& feed) const { write_file(work_ / "download" / "update.json", feed.dump()); }
    // The feed carries the .minisig text as Base64 and has a single platform entry, the one for
    // this build's target.
    Json feed(const std::string& version, const std::string& signature) const {
        return {{"version", version},
                {"notes", "Faster rounds"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms",
                 {{shell::plugins::update_target(), {{"url", package_url()}, {"signature", base64(signature)}}}}}};
    }
    // A true comparison adds 1 and a false one adds 0. Tests compare the count before and after a
    // call to tell whether the package was fetched.
    int package_requests() const {
        int n = 0;
        for (const auto& request : service_->requests()) n += request["path"] == "/download/veldrake.tar.gz";
        return n;
    }
    // Checks that a failed attempt left the old program in place and no temporary file beside it.
    void expect_unchanged() const {
        EXPECT_EQ(read_file(program_), kOld);
        EXPECT_EQ(names_in(work_ / "app"), std::vector<std::string>{"veldrake"}) << "no temporary file stays behind";
    }

    fs::path work_, program_;
    SigningKey key_;
    std::unique_ptr<testing_support::DataService> service_;
};

// ---- the feed ----

struct FeedCase {
    const char* why;
    Json feed;            // written as update.json unless null
    Json rule;            // the service's rule for the feed's path
    const char* outcome;  // "update", "none", or a part of the error
};

// All cases share one signed release. Only the feed file and the service rules change from case to
// case.
TEST_F(UpdaterTest, FeedCases) {
    std::string signature = release(key_);
    Json good = feed("v0.4.0", signature);
    // with and without copy good, so each case changes just the keys it names.
    auto with = [&](const char* key, Json value) {
        Json changed = good;
        changed[key] = std::move(value);
        return changed;
    };
    auto without = [&](std::initializer_list<const char*> keys) {
        Json changed = good;
        for (const char* key : keys) changed.erase(key);
        return changed;
    };
    // Replaces the platform map with a single entry for this target.
    auto platform = [&](Json entry) {
        return with("platforms", {{shell::plugins::update_target(), std::move(entry)}});
    };
    // The same service and feed path over plain http. It serves as a redirect target, so the https
    // check is made on the redirected URL too.
    std::string http_url = "http://localhost:" + std::to_string(service_->port()) + kFeed;
    const FeedCase cases[] = {
        {"a newer release", good, nullptr, "update"},
        {"notes and date left out", without({"notes", "pub_date"}), nullptr, "update"},
        {"reached through redirects", good, {{"redirect", 2}}, "update"},
        {"HTTP 204", good, {{"status", 204}}, "none"},
        {"the running version", with("version", "0.3.0"), nullptr, "none"},
        {"an older version", with("version", "0.2.9"), nullptr, "none"},
        {"a pre-release of the running version", with("version", "0.3.0-rc.2"), nullptr, "none"},
        {"HTTP 404", nullptr, nullptr, "HTTP 404"},
        {"HTTP 500", good, {{"status", 500}}, "HTTP 500"},
        {"not JSON", good, {{"body", "<html>update</html>"}}, "not JSON"},
        {"a JSON array", Json::array({good}), nullptr, "not a JSON object"},
        {"no version", without({"version"}), nullptr, "names no version"},
        {"version not a text", with("version", 4), nullptr, "names no version"},
        {"unparsable version", with("version", "0.4"), nullptr, "not a semantic version"},
        {"notes not a text", with("notes", Json::array()), nullptr, "notes"},
        {"pub_date not RFC 3339", with("pub_date", "1 Dec 2026"), nullptr, "RFC 3339"},
        {"no platforms", without({"platforms"}), nullptr, "no platforms"},
        {"no entry for this platform", with("platforms", {{"windows-x86_64", good["platforms"].begin().value()}}),
         nullptr, "no release for"},
        {"entry without a url", platform({{"signature", "AAAA"}}), nullptr, "lacks its url"},
        {"an http url", platform({{"url", "http://localhost/veldrake.tar.gz"}, {"signature", base64(signature)}}),
         nullptr, "not https"},
        {"signature not Base64", platform({{"url", package_url()}, {"signature", "not base64!"}}), nullptr,
         "not Base64"},
        {"redirect to http", good, {{"location", http_url}}, "\"http\""},
        {"nested too deeply", good, {{"body", std::string(100000, '[') + std::string(100000, ']')}}, "too deeply"},
        {"larger than a feed can be", good, {{"fill", 2 << 20}}, "too large"},
    };
    // check() returns an error, an empty result (no update), or an Update.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Clears the last case's feed. When c.feed is null the path stays missing, and the service
        // answers 404.
        fs::remove(work_ / "download" / "update.json");
        if (!c.feed.is_null()) publish(c.feed);
        // Rules are set on every pass, so a rule from one case never carries into the next.
        service_->set_rules(c.rule.is_null() ? Json::object() : Json{{kFeed, c.rule}});
        auto result = updater().check();
        std::string outcome = c.outcome;
        if (outcome == "update") {
            ASSERT_TRUE(result) << result.error();
            ASSERT_TRUE(*result);
            const Update& update = **result;
            // The version is kept exactly as the feed wrote it, "v" included, while
            // current_version is the parsed current version as text.
            EXPECT_EQ(update.version, "v0.4.0");
            EXPECT_EQ(update.current_version, "0.3.0");
            EXPECT_EQ(update.url, package_url());
            // Update.signature holds the decoded .minisig text, not the Base64 in the feed.
            EXPECT_EQ(update.signature, signature);
            EXPECT_EQ(update.target, shell::plugins::update_target());
        } else if (outcome == "none") {
            ASSERT_TRUE(result) << result.error();
            EXPECT_FALSE(*result);
        } else {
            ASSERT_FALSE(result);
            // The error needs only to contain outcome, so each case names just the telling part of
            // the message.
            EXPECT_NE(result.error().find(outcome), std::string::npos) << result.error();
        }
    }
    // check() only reads the feed, so across all cases the package URL is never requested.
    EXPECT_EQ(package_requests(), 0) << "checking downloads nothing";
}

// The optional notes and pub_date come through exactly as the feed gave them.
TEST_F(UpdaterTest, FeedKeepsNotesAndDate) {
    publish(feed("0.4.0", release(key_)));
    auto result = updater().check();
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->notes, "Faster rounds");
    EXPECT_EQ((*result)->pub_date, "2026-12-01T10:00:00Z");
}

// ---- signatures ----

struct SignatureCase {
    const char* why;
    // Runs before the feed is published. It writes package_file and returns the signature text to
    // offer.
    std::function<std::string()> signature;  // signs (and may alter) the served package
    const char* error;                       // nullptr: installs
};

// Every case passes check() and fails only in download_and_install, where the signature is
// verified.
TEST_F(UpdaterTest, SignatureCases) {
    SigningKey other = make_key(work_ / "other-key");
    // Changes the package after signing, so its bytes no longer match the signature.
    auto flip_last_byte = [&] {
        std::string bytes = read_file(package_file());
        bytes.back() ^= 0x01;
        write_file(package_file(), bytes);
    };
    const SignatureCase cases[] = {
        {"good, pre-hashed (ED)", [&] { return release(key_); }, nullptr},
        {"good, legacy (Ed)", [&] { return release(key_, true); }, nullptr},
        {"made with another key", [&] { return release(other); }, "made with key"},
        {"flipped byte in the package",
         [&] {
             auto signature = release(key_);
             flip_last_byte();
             return signature;
         },
         "does not match the package"},
        {"flipped byte in the package, legacy",
         [&] {
             auto signature = release(key_, true);
             flip_last_byte();
             return signature;
         },
         "does not match the package"},
        {"flipped byte in the trusted comment",
         [&] {
             auto signature = release(key_);
             // Finds the first character of the trusted comment and flips one bit of it. The
             // package signature still holds, so only the check over the trusted comment can fail.
             auto at = signature.find("\ntrusted comment: ") + std::string("\ntrusted comment: ").size();
             signature[at] ^= 0x01;
             return signature;
         },
         "trusted comment"},
        {"truncated signature",
         [&] {
             auto signature = release(key_);
             // Keeps half of the .minisig text, so the input is no longer a complete signature.
             return signature.substr(0, signature.size() / 2);
         },
         "not a minisign signature"},
        {"signature of another file",
         [&] {
             // Signs a different package first, then release() overwrites package_file and its
             // .minisig. Only the earlier signature is returned.
             write_package(work_ / "another.tar.gz", {{"veldrake", kOld}});
             auto signature = sign(key_, work_ / "another.tar.gz");
             release(key_);
             return signature;
         },
         "does not match the package"},
        {"empty signature", [&] { return std::string(); }, "not a minisign signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Puts back kOld, since a successful case before this one installed kNew.
        write_file(program_, kOld);
        publish(feed("0.4.0", c.signature()));
        auto update = updater().check();
        ASSERT_TRUE(update && *update);
        auto status = updater().download_and_install(**update, {}, {});
        if (!c.error) {
            ASSERT_TRUE(status) << status.error();
            EXPECT_EQ(read_file(program_), kNew);
            // A successful install also leaves no temporary file in the app folder.
            EXPECT_EQ(names_in(work_ / "app"), std::vector<std::string>{"veldrake"});
            continue;
        }
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().find(c.error), std::string::npos) << status.error();
        // A refused signature leaves the program as it was.
        expect_unchanged();
    }
}

// ---- the signed version ----

// The version in the trusted comment against the feed's: a release signed as another version than the one
// offered is refused before anything is downloaded.
TEST_F(UpdaterTest, TheSignedVersionMustBeTheOffered) {
    // comment is handed to sign() as is. offered is both the feed's version and the version the
    // packaged program reports.
    struct Case {
        const char* why;
        const char* offered;
        std::optional<std::string> comment;  // none: minisign's own "timestamp:… file:… hashed"
        const char* error;                   // nullptr: installs
    };
    const Case cases[] = {
        {"equal", "0.4.0", "VELDRAKE 0.4.0", nullptr},
        {"equal, the feed's with a v", "v0.4.0", "VELDRAKE 0.4.0", nullptr},
        {"equal, a pre-release", "0.4.0-rc.2", "VELDRAKE 0.4.0-rc.2", nullptr},
        {"older", "0.4.0", "VELDRAKE 0.3.0", "signed as version 0.3.0, not as the offered 0.4.0"},
        {"much older", "9.0.0", "VELDRAKE 0.1.0", "signed as version 0.1.0, not as the offered 9.0.0"},
        {"newer", "0.4.0", "VELDRAKE 0.5.0", "signed as version 0.5.0, not as the offered 0.4.0"},
        {"its pre-release", "0.4.0", "VELDRAKE 0.4.0-rc.1", "signed as version 0.4.0-rc.1"},
        {"other build metadata", "0.4.0+b2", "VELDRAKE 0.4.0+b1", "signed as version 0.4.0+b1"},
        {"missing: minisign's own comment", "0.4.0", std::nullopt, "names no VELDRAKE version"},
        {"missing: the name alone", "0.4.0", "VELDRAKE", "names no VELDRAKE version"},
        {"missing: empty", "0.4.0", "", "names no VELDRAKE version"},
        {"malformed: two parts", "0.4.0", "VELDRAKE 0.4", "names no VELDRAKE version"},
        {"malformed: another name", "0.4.0", "OTHER 0.4.0", "names no VELDRAKE version"},
        {"malformed: lower case", "0.4.0", "veldrake 0.4.0", "names no VELDRAKE version"},
        {"malformed: with a v", "0.4.0", "VELDRAKE v0.4.0", "names no VELDRAKE version"},
        {"malformed: two blanks", "0.4.0", "VELDRAKE  0.4.0", "names no VELDRAKE version"},
        {"malformed: more after it", "0.4.0", "VELDRAKE 0.4.0 final", "names no VELDRAKE version"},
        {"malformed: version first", "0.4.0", "0.4.0 VELDRAKE", "names no VELDRAKE version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(program_, kOld);
        // The program reports the offered version as version_text writes it, so only the trusted
        // comment differs from case to case.
        auto announced = shell::plugins::parse_version(c.offered);
        ASSERT_TRUE(announced);
        std::string program = program_of(shell::plugins::version_text(*announced));
        write_package(package_file(), {{"veldrake", program}});
        // When the comment is nullopt, minisign writes its own trusted comment.
        publish(feed(c.offered, sign(key_, package_file(), {.comment = c.comment})));
        auto update = updater().check();
        ASSERT_TRUE(update && *update);
        // Counts requests before the attempt, so a refusal must leave the count unchanged.
        int downloads = package_requests();
        auto status = updater().download_and_install(**update, {}, {});
        if (!c.error) {
            ASSERT_TRUE(status) << status.error();
            EXPECT_EQ(read_file(program_), program);
            continue;
        }
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().find(c.error), std::string::npos) << status.error();
        EXPECT_EQ(package_requests(), downloads) << "refused before the download";
        expect_unchanged();
    }
}

// A release signed as the offered version whose program is another: downloaded, then refused.
TEST_F(UpdaterTest, AProgramOfAnotherVersionIsNotInstalled) {
    // The package holds kOld, which reports 0.3.0, yet it is signed with the default comment
    // "VELDRAKE 0.4.0". Signature and comment both pass, so only running the downloaded program
    // can refuse it, which needs exactly one request.
    write_package(package_file(), {{"veldrake", kOld}});
    publish(feed("0.4.0", sign(key_, package_file())));
    auto update = updater().check();
    ASSERT_TRUE(update && *update);
    auto status = updater().download_and_install(**update, {}, {});
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("is version 0.3.0, not 0.4.0"), std::string::npos) << status.error();
    EXPECT_EQ(package_requests(), 1);
    expect_unchanged();
}

// ---- the program file ----

// A program file replaced by someone else (a package manager, by hand) is not the updater's to overwrite:
// found before the download, nothing is fetched; found after it, nothing is installed. The new file stays.
TEST_F(UpdaterTest, AProgramFileReplacedMeanwhileIsLeftAlone) {
    publish(feed("0.4.0", release(key_)));
    // Runs the updater the way the app builds it, through UpdaterPlugin and its config, instead of
    // constructing an Updater directly.
    testing_support::HeadlessApp::Options options;
    options.context = testing_support::test_context();
    options.context.package.version = *shell::plugins::parse_version("0.3.0");
    // The plugin config takes the public key as Base64 of the key file's text.
    options.context.config.plugins["updater"] = {{"endpoints", {service_->origin() + kFeed}},
                                                 {"pubkey", base64(key_.pub_text())}};
    options.plugins.push_back(
        std::make_shared<shell::plugins::UpdaterPlugin>(veldrake::data::ca_bundle(), program_.string()));
    testing_support::HeadlessApp app(std::move(options));
    const std::string replacement = program_of("0.3.1", "echo replaced\n");
    // rename swaps in a different file under the program's name in one step, as an outside
    // installer would.
    auto replace = [&] {
        write_file(work_ / "replacement", replacement);
        fs::rename(work_ / "replacement", program_);
    };
    for (bool during_download : {false, true}) {
        SCOPED_TRACE(during_download ? "replaced during the download" : "replaced before the attempt");
        // Each round puts kOld back through a new file as well, so the updater made next knows a
        // fresh file.
        write_file(work_ / "original", kOld);
        fs::permissions(work_ / "original", fs::perms(0755));
        fs::rename(work_ / "original", program_);
        // The updater knows the program file from when it is made.
        auto updater = app.app().state<shell::plugins::UpdaterPlugin>()->updater(app.app());
        ASSERT_TRUE(updater) << updater.error();
        auto update = updater->check();
        ASSERT_TRUE(update && *update);
        // Replacing before the attempt should stop the update before anything is fetched.
        if (!during_download) replace();
        int downloads = package_requests();
        bool replaced = false;
        auto status = updater->download_and_install(**update,
                                                    [&](std::size_t, std::optional<std::uint64_t>) {
                                                        // std::exchange returns the old flag and sets it, so
                                                        // the file is replaced on the first progress call
                                                        // only.
                                                        if (during_download && !std::exchange(replaced, true))
                                                            replace();
                                                    },
                                                    {});
        // EXPECT rather than ASSERT, so the checks that follow still report what happened to the
        // files.
        EXPECT_FALSE(status) << "installed over the replacement";
        if (!status) {
            EXPECT_NE(status.error().find("was replaced meanwhile"), std::string::npos) << status.error();
        }
        // Replaced before the attempt means no fetch. Replaced during the download means exactly
        // one.
        EXPECT_EQ(package_requests(), downloads + (during_download ? 1 : 0));
        EXPECT_EQ(read_file(program_), replacement);
        EXPECT_EQ(names_in(work_ / "app"), std::vector<std::string>{"veldrake"});
    }
}

// ---- the download ----

TEST_F(UpdaterTest, DownloadReportsProgressThenCompletion) {
    publish(feed("0.4.0", release(key_)));
    auto size = fs::file_size(package_file());
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    int finished = 0;
    std::uint64_t received_when_finished = 0;
    auto update = updater().check();
    ASSERT_TRUE(update && *update);
    auto status = updater().download_and_install(
        **update,
        [&](std::size_t chunk, std::optional<std::uint64_t> total) {
            received += chunk;
            announced = total;
        },
        [&] {
            ++finished;
            received_when_finished = received;
        });
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(received, size);
    EXPECT_EQ(announced, size);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(received_when_finished, size);
    EXPECT_EQ(read_file(program_), kNew);
}

// While it downloads, nothing has a name beside the program: a quit midway leaves nothing behind.
TEST_F(UpdaterTest, TheDownloadHasNoName) {
    publish(feed("0.4.0", release(key_)));
    auto update = updater().check();
    ASSERT_TRUE(update && *update);
    std::vector<std::vector<std::string>> seen;
    // Lists the app folder at every progress call and once more at completion.
    auto look = [&] { seen.push_back(names_in(work_ / "app")); };
    ASSERT_TRUE(updater().download_and_install(
        **update, [&](std::size_t, std::optional<std::uint64_t>) { look(); }, look));
    // An empty record would mean look never ran and the check below proved nothing.
    ASSERT_FALSE(seen.empty());
    for (const auto& names : seen) EXPECT_EQ(names, std::vector<std::string>{"veldrake"});
}

// A host that sends a byte every half second never trips the stall limit; the download's deadline ends it.
TEST_F(UpdaterTest, ATricklingHostIsGivenUpOnAtTheDeadline) {
    fs::path port_file = work_ / "trickle.port", log = work_ / "trickle.log";
    auto certs = testing_support::test_certs();
    // The host writes its port to port_file once it listens, and logs its events to log.
    testing_support::Child host({"python3", VELDRAKE_TRICKLE_HOST, "--cert", (certs / "server.pem").string(), "--key",
                                 (certs / "server.key").string(), "--port-file", port_file.string(), "--log",
                                 log.string(), "--tick", "0.5", "--last", "120"});
    // An empty result means the port file never appeared.
    auto port = testing_support::wait_for_file(port_file);
    ASSERT_FALSE(port.empty()) << "the trickling host did not start";
    std::string signature = release(key_);
    Json trickled = feed("0.4.0", signature);
    // Only the package URL points at the trickling host; the feed still comes from the data
    // service.
    trickled["platforms"][shell::plugins::update_target()]["url"] = "https://localhost:" + port + "/veldrake.tar.gz";
    publish(trickled);
    auto update = updater().check();
    ASSERT_TRUE(update && *update);

    // The deadline is cut to 10 s. The package limit stays at its default of 1 << 20.
    auto status = updater(1 << 20, 10s).download_and_install(**update, {}, {});
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("did not come whole within 10 s"), std::string::npos) << status.error();
    expect_unchanged();
    // The host sees the updater hang up, long before it would have stopped by itself.
    std::string events;
    // Polls the log every 50 ms for at most 1200 rounds, about 60 s, until the hang-up is logged.
    for (int i = 0; i < 1200 && events.find("\"hung up\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        events = read_file(log);
    }
    EXPECT_NE(events.find("\"request\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"hung up\""), std::string::npos) << events;
    // "done" would mean the host ran to its own end instead of being cut off.
    EXPECT_EQ(events.find("\"done\""), std::string::npos) << events;
}

TEST_F(UpdaterTest, FailedDownloadsChangeNothing) {
    publish(feed("0.4.0", release(key_)));
    auto update = updater().check();
    ASSERT_TRUE(update && *update);

    // A limit one byte below the package's real size must refuse it as too large.
    auto too_large = updater(fs::file_size(package_file()) - 1).download_and_install(**update, {}, {});
    ASSERT_FALSE(too_large);
    EXPECT_NE(too_large.error().find("too large"), std::string::npos) << too_large.error();
    expect_unchanged();

    // The package path now answers 404 while the feed stays as it was.
    service_->set_rules({{"/download/veldrake.tar.gz", {{"status", 404}}}});
    auto missing = updater().download_and_install(**update, {}, {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("HTTP 404"), std::string::npos) << missing.error();
    expect_unchanged();

    // Any failure is accepted for a cut-short package. What matters is that nothing changes.
    service_->set_rules({{"/download/veldrake.tar.gz", {{"truncate", 100}}}});
    EXPECT_FALSE(updater().download_and_install(**update, {}, {}));
    expect_unchanged();
}

TEST_F(UpdaterTest, AReadOnlyProgramFolderDownloadsNothing) {
    publish(feed("0.4.0", release(key_)));
    auto update = updater().check();
    ASSERT_TRUE(update && *update);
    {
        // Inside this scope even root cannot create files in the app folder.
        ReadOnlyFolder read_only(work_ / "app");
        auto status = updater().download_and_install(**update, {}, {});
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().find("cannot write in"), std::string::npos) << status.error();
    }
    // Checked after the scope ends, once the folder's permissions are back.
    expect_unchanged();
    // The write check comes before the download, so the package is never requested.
    EXPECT_EQ(package_requests(), 0);
}

// The package is signed correctly but holds only a README, so unpacking finds no program.
TEST_F(UpdaterTest, APackageWithoutTheProgramInstallsNothing) {
    write_package(package_file(), {{"README", "no program here"}});
    publish(feed("0.4.0", sign(key_, package_file())));
    auto update = updater().check();
    ASSERT_TRUE(update && *update);
    auto status = updater().download_and_install(**update, {}, {});
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().find("holds no program file"), std::string::npos) << status.error();
    expect_unchanged();
}

// A run that ends while it unpacks (killed, power lost) leaves its file beside the program; a later run
// removes it, and only it.
TEST_F(UpdaterTest, FilesOfEndedUpdatesAreRemovedOnly) {
    // A full install first, so the final check that the program is kNew shows remove_leftovers
    // left the program alone.
    publish(feed("0.4.0", release(key_)));
    auto update = updater().check();
    ASSERT_TRUE(update && *update);
    ASSERT_TRUE(updater().download_and_install(**update, {}, {}));

    // A child that exits at once and is reaped gives the number of a process that has ended.
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    // A second child waits in pause until it is killed, giving the number of a live process.
    pid_t alive = ::fork();
    if (alive == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(alive, 0);

    std::string dead = std::to_string(ended), live = std::to_string(alive);
    struct Case {
        std::string name;
        bool removed;
    };
    // Only the first three names are removed: each has the leading dot, the veldrake name, a known
    // kind, an ended process and a six-character suffix. The others differ in exactly one of
    // these, or belong to a live process or this one.
    const Case cases[] = {
        {".veldrake.download-" + dead + "-a1B2c3", true},
        {".veldrake.new-" + dead + "-a1B2c3", true},
        {".veldrake.restore-" + dead + "-a1B2c3", true},
        {".veldrake.download-" + live + "-a1B2c3", false},
        {".veldrake.new-" + std::to_string(::getpid()) + "-a1B2c3", false},
        {".veldrake.download-" + dead + "-short", false},
        {".veldrake.download-x" + dead + "-a1B2c3", false},
        {".other.download-" + dead + "-a1B2c3", false},
        {"veldrake.download-" + dead + "-a1B2c3", false},
    };
    for (const auto& c : cases) write_file(work_ / "app" / c.name, "partial");
    // A directory with a matching name must survive, as must the symlink below and the file it
    // points to.
    fs::create_directory(work_ / "app" / (".veldrake.new-" + dead + "-folder"));
    write_file(work_ / "target", "not ours to remove");
    fs::create_symlink(work_ / "target", work_ / "app" / (".veldrake.new-" + dead + "-linked"));

    // Runs while alive is still running, so its file must be kept.
    updater().remove_leftovers();
    ::kill(alive, SIGKILL);
    ::waitpid(alive, nullptr, 0);

    for (const auto& c : cases) EXPECT_EQ(!fs::exists(work_ / "app" / c.name), c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(work_ / "app" / (".veldrake.new-" + dead + "-folder")));
    EXPECT_TRUE(fs::is_symlink(work_ / "app" / (".veldrake.new-" + dead + "-linked")));
    EXPECT_EQ(read_file(work_ / "target"), "not ours to remove");
    EXPECT_EQ(read_file(program_), kNew);
}

}  // namespace

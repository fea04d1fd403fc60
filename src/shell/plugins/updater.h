#pragma once
// Self-update: a release feed asked over HTTPS, a package signed with minisign, and the installed
// program file replaced by the one inside the package.
//
// The feed is a JSON document:
//   {"version": "0.4.0", "notes": "…", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/veldrake-0.4.0-linux-x86_64.tar.gz",
//                                   "signature": "<Base64 of the package's .minisig file>"}}}
// "version" may begin with "v"; "notes" and "pub_date" (RFC 3339) may be left out. HTTP 204 means
// that there is no update. The package is described in update_package.h.
//
// A release is bound to its version: the signature's trusted comment, which the signature covers, is
// "<product name> <version>" (as "VELDRAKE 0.4.0"), and the program file in the package declares its
// version (update_package.h); both must equal the feed's version, so that an older release offered as a
// newer one is refused, and what is installed is what was announced. Run once with --check-release, the
// program must start on this machine and print that version (program_check.h) before it is installed.

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/paths.h"
#include "shell/shell.h"

namespace shell::plugins {

// A semantic version, with an optional leading "v".
Result<SemVer> parse_version(std::string_view text);
// Semantic-version precedence: pre-releases before their release, build metadata ignored.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);
// The same release: every part equal, build metadata included.
bool same_version(const SemVer& a, const SemVer& b);
std::string version_text(const SemVer& version);

// The time a whole package download may take. A release package is a few megabytes to a few dozen, so
// half an hour is met by a link of a few kilobytes a second; a host that trickles a few bytes at a time
// is given up on, and the six-hourly checks go on (test builds shorten it).
extern const std::chrono::seconds kDownloadDeadline;

// This build's entry in the feed's platforms: "linux-x86_64" or "linux-aarch64".
std::string update_target();

struct Update {
    std::string version;          // as the feed wrote it
    std::string current_version;  // the running version
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string target;
    std::string url;
    std::string signature;  // the text of the .minisig file
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;                // the text of the minisign .pub file
    std::string product = "VELDRAKE";  // the name before the version in the signature's trusted comment
    SemVer current;
    std::string program;  // the installed program file that an update replaces
    // That file as the updater found it (the running image for the program's own file); an update installs
    // only over this very file. None: the file at `program` when an attempt begins.
    std::optional<FileIdentity> program_file;
    std::string_view roots;  // PEM: the only roots trusted, for the feed and the download
    std::string user_agent;
    std::uint64_t max_package = std::uint64_t(512) << 20;  // the download, and the program inside it
    std::chrono::seconds download_deadline = kDownloadDeadline;
};

class Updater {
public:
    explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

    // The feed's release when it is newer than the running version; nothing when there is none.
    Result<std::optional<Update>> check() const;

    // chunk: bytes just received; total: the announced length, when there is one.
    using OnChunk = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
    using OnDownloaded = std::function<void()>;
    // Checks that the signature is the update key's and names the feed's version and that the program file is
    // still the updater's own, downloads the package into a nameless file beside the program (nothing stays
    // behind if the process ends meanwhile), verifies it against the public key and installs it. On any
    // failure the program file is as it was.
    Status download_and_install(const Update& update, const OnChunk& on_chunk, const OnDownloaded& on_downloaded) const;

    // Removes what downloads and installs of runs that ended midway left beside the program.
    void remove_leftovers() const;

private:
    UpdaterSettings settings_;
};

class UpdaterPlugin : public Plugin {
public:
    // roots: PEM text that outlives the plugin. program: the file an update replaces, as it is when an
    // updater is made; by default the program file this process was started from, as it was at start.
    explicit UpdaterPlugin(std::string_view roots, std::optional<std::string> program = std::nullopt);
    std::string name() const override { return "updater"; }
    // Registers itself in the state registry: app.state<UpdaterPlugin>().
    Status initialize(const App& app) override;

    // An updater from the built-in configuration's `updater` settings (`endpoints`, `pubkey` as Base64
    // of the .pub file) and the running version; an error when no endpoint is configured.
    Result<Updater> updater(const App& app) const;

private:
    std::string_view roots_;
    std::optional<std::string> program_;
};

}  // namespace shell::plugins

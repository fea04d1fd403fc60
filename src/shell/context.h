#pragma once
// The built-in context the shell is built with: everything it needs to know about the application,
// compiled into the program.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::json;

struct EmbeddedFile {
    std::string_view path;  // "/en/wall.html"
    const unsigned char* data;  // one brotli stream
    std::size_t size;
};

struct ScriptHash {
    std::string kind;    // "script"
    std::string source;  // "'sha256-…'"
};

struct EmbeddedFiles {
    std::vector<EmbeddedFile> files;  // sorted by path
    std::vector<ScriptHash> global_hashes;
    std::map<std::string, std::vector<ScriptHash>> page_hashes;
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string frontend_dist;
    std::vector<std::string> icons;
    bool with_global_script_object = false;
    std::vector<Json> windows;
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    std::map<std::string, Json> plugins;
};

struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

// One grant of a command: the page must be the program's own ("local") and the calling window's
// label must match one of the glob patterns.
struct Grant {
    bool local = true;
    std::vector<std::string> windows;
};

struct Acl {
    std::map<std::string, std::vector<Grant>> allowed;  // "plugin:event|listen" → grants
    std::map<std::string, std::vector<Grant>> denied;
    // Manifest name → {commands, default set, further permissions}: every permission of every module.
    Json manifests;
};

struct Context {
    Config config;
    EmbeddedFiles assets;
    Image default_window_icon;
    PackageInfo package;
    std::vector<std::string> global_scripts;  // run in every page before its own scripts
    Acl acl;
};

}  // namespace shell

/*
 * Checks the context built from the embedded files against fixed expectations: configuration
 * values, package data and window icon, embedded page scripts with their hashes, and the
 * permission table. The context is built once and shared by every test; script files are reread
 * from the source tree and hashed here, so an embed or hash that no longer matches its source
 * fails.
 */
#include "lib/context.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <set>

#include "shell/assets.h"
#include "shell/core.h"

namespace {

const shell::Context& context() {
    // Function-local static: built on first use, then reused by every test in the binary.
    static const shell::Context built = veldrake::build_context(veldrake::embedded_files());
    return built;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file fails the test here and yields an empty string, which the caller's
    // ASSERT_FALSE then stops on.
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string source_hash(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The encoded length macro leaves room for the terminating nul; a 32-byte digest becomes 44
    // base64 characters with padding.
    char b64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    // Wrapped as a quoted 'sha256-…' source, the form compared with the entries of global_hashes.
    return "'sha256-" + std::string(b64) + "'";
}

TEST(Context, ConfigurationValues) {
    const auto& config = context().config;
    EXPECT_EQ(config.product_name, "VELDRAKE");
    EXPECT_EQ(config.version, "0.3.0");
    EXPECT_EQ(config.identifier, "app.veldrake.desktop");
    EXPECT_EQ(config.frontend_dist, "../dist");
    EXPECT_EQ(config.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_TRUE(config.with_global_script_object);
    EXPECT_TRUE(config.windows.empty());
    EXPECT_FALSE(config.csp);
    EXPECT_FALSE(config.dev_csp);
    ASSERT_EQ(config.plugins.size(), 1u);
    const auto& updater = config.plugins.at("updater");
    // The endpoint is one string literal joined at compile time with the site host macro.
    EXPECT_EQ(updater["endpoints"], shell::Json::array({"https://" VELDRAKE_SITE_HOST "/download/update.json"}));
    EXPECT_EQ(updater["windows"], shell::Json({{"installMode", "passive"}}));
    std::string pubkey = updater["pubkey"];
    EXPECT_EQ(pubkey.size(), 152u);
    // Decoded text is shorter than its base64, so a buffer of the encoded size is big enough;
    // length gives the real size.
    std::string decoded(pubkey.size(), '\0');
    std::size_t length = 0;
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), pubkey.c_str(),
                                pubkey.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    decoded.resize(length);
    EXPECT_TRUE(decoded.starts_with("untrusted comment: minisign public key")) << decoded;
    // Exactly three keys, so any further updater setting fails the test.
    EXPECT_EQ(updater.size(), 3u);
}

TEST(Context, PackageAndIcon) {
    const auto& package = context().package;
    EXPECT_EQ(package.name, "VELDRAKE");
    EXPECT_EQ(package.version.major, 0u);
    EXPECT_EQ(package.version.minor, 3u);
    EXPECT_EQ(package.version.patch, 0u);
    EXPECT_EQ(package.version.pre, "");
    EXPECT_EQ(package.version.build, "");
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "VELDRAKE desktop: pro movement live wallpaper");
    EXPECT_EQ(package.crate_name, "corvalish");
    const auto& icon = context().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 × 32 pixels × 4 bytes = 4096.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Byte 3 is the alpha of the top-left pixel.
    EXPECT_EQ(icon.rgba[3], 0) << "the rounded corner is transparent";
    // (16 × 32 + 16) × 4 + 3 = 2115: the alpha of the pixel in row 16, column 16.
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255) << "the centre is opaque";
}

TEST(Context, PageFilesAndScriptHashes) {
    const auto& assets = context().assets;
    std::set<std::string> paths;
    for (const auto& file : assets.files) paths.insert(std::string(file.path));
    for (const char* path : {"/vendor/three.min.js", "/fonts/big-shoulders-display-latin-800-normal.woff2",
                             "/fonts/big-shoulders-display-latin-900-normal.woff2", "/wall.js"})
        EXPECT_TRUE(paths.count(path)) << path;
    // No hashes for pages themselves; only the scripts below have entries, in global_hashes.
    EXPECT_TRUE(assets.page_hashes.empty());

    // Every page script is embedded byte for byte from its source and has its hash, in this order.
    struct Script {
        const char* path;
        const char* source;
    } scripts[] = {
        {"/wall.js", VELDRAKE_SOURCE_DIR "/dist/wall.js"},
        {"/hud.js", VELDRAKE_SOURCE_DIR "/dist/hud.js"},
        {"/vendor/three.min.js", VELDRAKE_SOURCE_DIR "/node_modules/three/build/three.min.js"},
    };
    // Hashes are matched by index, so scripts[] must list paths in the order the context holds
    // them.
    ASSERT_EQ(assets.global_hashes.size(), std::size(scripts));
    for (std::size_t i = 0; i < std::size(scripts); ++i) {
        SCOPED_TRACE(scripts[i].path);
        std::string source = read_file(scripts[i].source);
        ASSERT_FALSE(source.empty());
        // load_asset gives the embedded bytes for the path, compared whole with the source file.
        auto asset = shell::load_asset(assets, scripts[i].path);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->bytes, source);
        EXPECT_EQ(assets.global_hashes[i].kind, "script");
        EXPECT_EQ(assets.global_hashes[i].source, source_hash(source));
    }
}

TEST(Permissions, ThePagesGetTheCoreDefaultSetAndNothingElse) {
    const auto& acl = context().acl;
    EXPECT_EQ(acl.allowed.size(), 92u);
    EXPECT_TRUE(acl.denied.empty());
    std::size_t permissions = 0;
    for (const auto& [name, manifest] : acl.manifests.items()) permissions += 2 * manifest["commands"].size();
    EXPECT_EQ(permissions + 1, 351u) << "two per command, and the opener's default URLs";

    struct Case {
        const char* command;
        const char* window;
        bool allowed;
    } cases[] = {
        {"plugin:event|listen", "settings", true},
        {"plugin:event|listen", "wall-3", true},
        {"plugin:event|listen", "wall-", true},
        {"plugin:event|listen", "other", false},
        {"plugin:window|title", "wall-0", true},
        {"plugin:window|close", "settings", false},
        {"plugin:app|exit", "settings", false},
        {"plugin:app|version", "settings", true},
        {"plugin:app|shell_version", "settings", true},
        {"plugin:webview|webview_size", "settings", true},
        {"plugin:webview|create_webview", "settings", false},
        {"plugin:autostart|is_enabled", "settings", false},
        {"plugin:opener|open_url", "settings", false},
        {"plugin:updater|check", "wall-0", false},
        {"plugin:menu|set_icon", "settings", true},
        {"plugin:tray|set_show_menu_on_left_click", "settings", true},
        {"plugin:path|resolve_directory", "wall-1", true},
        {"plugin:resources|close", "wall-1", true},
        {"plugin:image|rgba", "wall-1", true},
    };
    // The wall- case passes against wall-*, so the star also matches an empty rest; other matches
    // neither window pattern.
    for (const auto& c : cases)
        EXPECT_EQ(shell::acl_allows(acl, c.command, c.window), c.allowed) << c.command << " from " << c.window;
    // Every allowed command carries exactly one grant, local, for the settings window and the
    // wall-* pattern.
    for (const auto& [command, grants] : acl.allowed) {
        ASSERT_EQ(grants.size(), 1u) << command;
        EXPECT_TRUE(grants[0].local);
        EXPECT_EQ(grants[0].windows, (std::vector<std::string>{"settings", "wall-*"}));
    }
}

TEST(Context, EveryPageGetsTheShellScripts) { EXPECT_EQ(context().global_scripts.size(), 4u); }

}  // namespace

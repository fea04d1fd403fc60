/*
 * Assembles the shell context from generated constants: configuration, page files, package
 * version, access lists and the default window icon. The shell's global scripts are added only
 * when the configuration enables the global script object. context_thread_body is the entry point
 * for a thread that writes the finished context into a slot the caller provides.
 */
#include "lib/context.h"

#include "lib/context_data.h"
#include "shell/scripts.h"

namespace veldrake {

namespace cd = context_data;

static shell::Config make_config() {
    shell::Config config;
    config.product_name = cd::kProductName;
    config.version = cd::kVersion;
    config.identifier = cd::kIdentifier;
    config.frontend_dist = cd::kFrontendDist;
    config.icons = cd::kIcons;
    config.with_global_script_object = cd::kGlobalScriptObject;
    const auto plugins = shell::Json::parse(cd::kPluginsJson);
    // Each top-level member of the parsed plugin JSON becomes one plugin entry, keyed by its name.
    for (const auto& [name, settings] : plugins.items()) config.plugins[name] = settings;
    return config;
}

static shell::Acl make_acl() {
    shell::Acl acl;
    shell::Grant grant{cd::kCapabilityLocal, cd::kWindowPatterns};
    // Every allowed and every denied command gets the same single grant, built from the
    // local-capability flag and the window patterns.
    for (const auto& command : cd::kAllowed) acl.allowed[command] = {grant};
    for (const auto& command : cd::kDenied) acl.denied[command] = {grant};
    acl.manifests = shell::Json::parse(cd::kManifestsJson);
    return acl;
}

shell::Context build_context(shell::EmbeddedFiles files) {
    shell::Context context;
    context.config = make_config();
    context.assets = std::move(files);
    context.package = {cd::kProductName,
                       {cd::kVersionParts[0], cd::kVersionParts[1], cd::kVersionParts[2], cd::kVersionPre, cd::kVersionBuild},
                       cd::kAuthors,
                       cd::kDescription,
                       cd::kPackageName};
    context.acl = make_acl();
    context.default_window_icon.width = cd::kIconWidth;
    context.default_window_icon.height = cd::kIconHeight;
    // Copies width × height × 4 bytes, so a 32 × 32 icon takes 4096 bytes, and kIconRgba must hold
    // at least that many. The size_t cast makes the product be computed in size_t.
    context.default_window_icon.rgba.assign(cd::kIconRgba, cd::kIconRgba + std::size_t(cd::kIconWidth) * cd::kIconHeight * 4);
    if (context.config.with_global_script_object) context.global_scripts = shell::scripts::global_scripts();
    return context;
}

// Overwrites *slot, which must stay valid until the thread running this has finished.
void context_thread_body(shell::EmbeddedFiles files, shell::Context* slot) { *slot = build_context(std::move(files)); }

}  // namespace veldrake

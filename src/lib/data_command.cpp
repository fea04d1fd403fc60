#include "lib/data_command.h"

#include <exception>
#include <filesystem>
#include <mutex>

#include "data/fetch.h"

namespace veldrake {

void wall_data(shell::Invocation inv) {
    auto path = shell::arg_string(inv, "path");
    if (!path) return inv.responder.reject(path.error());
    auto cache = inv.app.cache_dir();
    if (!cache) return inv.responder.reject(cache.error());
    auto folder = std::filesystem::path(*cache) / "wall";
    // The blocking job owns its copies and answers itself, so no async worker waits on the network.
    inv.app.spawn_blocking([path = std::move(*path), folder = std::move(folder), responder = inv.responder] {
        try {
            // What a killed run left behind goes before this run stores anything.
            static std::once_flag swept;
            std::call_once(swept, [&] { data::remove_stale_parts(folder); });
            // Text, straight to the page: no value tree for a document of megabytes.
            auto doc = data::fetch_json_text(folder, path);
            if (doc) {
                responder.resolve_json(std::move(*doc));
            } else {
                responder.reject(doc.error());
            }
        } catch (const std::exception& e) {
            responder.reject(std::string("the data job failed: ") + e.what());
        }
    });
}

}  // namespace veldrake

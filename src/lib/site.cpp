/*
 * Answers a page's request to open a site path: checks the handle and the path, then passes origin
 * plus path to the opener plugin and resolves with null or rejects with the error text.
 */
#include "lib/site.h"

#include "lib/texts.h"
#include "shell/plugins/opener.h"

namespace veldrake {

void open_site(shell::Invocation& inv) {
    if (!inv.app) return inv.responder.reject("no application handle");
    auto path = shell::arg_string(inv, "path");
    if (!path) return inv.responder.reject(path.error());
    // "/pro/x" passes, while "pro" and "/a//b" fail; a leading '/' without "//" keeps the path
    // from naming another host.
    if (path->empty() || path->front() != '/' || path->find("//") != std::string::npos)
        return inv.responder.reject("bad path");
    auto opener = inv.app.try_state<shell::plugins::Opener>();
    if (!opener) return inv.responder.reject("the opener is not available");
    if (auto opened = opener->open_url(site_origin() + *path); !opened) return inv.responder.reject(opened.error());
    inv.responder.resolve(nullptr);
}

}  // namespace veldrake

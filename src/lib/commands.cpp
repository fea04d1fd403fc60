#include "lib/commands.h"

#include <string_view>

#include "lib/apply.h"
#include "lib/data_command.h"
#include "lib/site.h"

namespace veldrake {

bool dispatch_command(shell::Invocation& inv) {
    const std::string_view name = inv.command;
    // The task owns the whole invocation; the handle is copied out first so the move leaves it usable.
    const shell::App app = inv.app;
    if (name.size() == 15 && name == "apply_wallpaper") {
        app.spawn([inv = std::move(inv)]() mutable { apply_wallpaper(std::move(inv)); });
        return true;
    }
    if (name.size() == 9 && name == "wall_data") {
        app.spawn([inv = std::move(inv)]() mutable { wall_data(std::move(inv)); });
        return true;
    }
    if (name.size() == 9 && name == "open_site") {
        open_site(inv);
        return true;
    }
    return false;
}

}  // namespace veldrake

#include "shell/backends/gtk/tray.h"

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "shell/core.h"
#include "shell/runtime_dir.h"

namespace shell::gtk {

// Carries text and check-mark changes of the shell's menu items to their GTK items.
class MenuSink : public MenuItem::Sink {
public:
    struct Entry {
        GtkWidget* widget = nullptr;
        gulong activate = 0;
    };
    explicit MenuSink(BackendHost& host) : core_(static_cast<Core&>(host)) {}

    Status apply_text(MenuItem& item, const std::string& text) override {
        return core_.on_main([&] {
            if (auto* entry = find(item)) gtk_menu_item_set_label(GTK_MENU_ITEM(entry->widget), text.c_str());
        });
    }

    // A change made by the program is not a user action: the item's handler stays quiet.
    Status apply_checked(MenuItem& item, bool checked) override {
        return core_.on_main([&] {
            auto* entry = find(item);
            if (!entry || !GTK_IS_CHECK_MENU_ITEM(entry->widget)) return;
            g_signal_handler_block(entry->widget, entry->activate);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry->widget), checked);
            g_signal_handler_unblock(entry->widget, entry->activate);
        });
    }

    std::map<const MenuItem*, Entry> entries;  // main thread only

private:
    Entry* find(const MenuItem& item) {
        auto it = entries.find(&item);
        return it == entries.end() ? nullptr : &it->second;
    }
    Core& core_;  // outlives the status icon, which the loop's end takes down
};

namespace {

const char* const kWatcherName = "org.kde.StatusNotifierWatcher";
// How long the indicator is given to register once the watcher is there, doubled for each new
// indicator that did not make it either (a machine busy enough to starve it may be slow throughout).
constexpr guint kFirstCheckMs = 2000;
constexpr guint kLastCheckMs = 64000;

struct Activation {
    std::shared_ptr<MenuItem> item;
    MenuHandler handler;
    BackendHost* host;
};

void on_activate(GtkMenuItem* widget, gpointer data) {
    auto* activation = static_cast<Activation*>(data);
    // The user's click toggled the GTK check item; the shell's item follows it.
    if (GTK_IS_CHECK_MENU_ITEM(widget))
        (void)activation->item->set_checked(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)));
    if (!activation->handler) return;
    auto& core = static_cast<Core&>(*activation->host);
    activation->handler(App(core.shared_from_this()), activation->item->id());
}

Status check_icon(const Image& icon) {
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
        return fail("invalid icon: expected " + std::to_string(icon.width) + "x" + std::to_string(icon.height) +
                    " RGBA pixels");
    return {};
}

Status write_png(const Image& icon, const std::string& file) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (saved) return {};
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("cannot write the tray icon: " + text);
}

// A template image as a symbolic icon: only its alpha counts, and every pixel is painted in the
// current colour, which panels set to their own text colour (GTK replaces the fill of symbolic icons,
// Plasma the colour of the ColorScheme-Text class). Pixels of one alpha share a path, so neighbouring
// squares leave no seams when the panel scales the icon.
Status write_symbolic_svg(const Image& icon, const std::string& file) {
    std::map<int, std::string> paths;  // alpha → path data
    for (std::uint32_t y = 0; y < icon.height; ++y) {
        for (std::uint32_t x = 0; x < icon.width;) {
            int alpha = icon.rgba[(std::size_t(y) * icon.width + x) * 4 + 3];
            std::uint32_t end = x + 1;
            while (end < icon.width && icon.rgba[(std::size_t(y) * icon.width + end) * 4 + 3] == alpha) ++end;
            if (alpha != 0)
                paths[alpha] += "M" + std::to_string(x) + " " + std::to_string(y) + "h" + std::to_string(end - x) +
                                "v1h-" + std::to_string(end - x) + "z";
            x = end;
        }
    }
    std::string size = "width=\"" + std::to_string(icon.width) + "\" height=\"" + std::to_string(icon.height) + "\"";
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" " + size + " viewBox=\"0 0 " +
                      std::to_string(icon.width) + " " + std::to_string(icon.height) + "\">\n" +
                      "<style id=\"current-color-scheme\">.ColorScheme-Text { color: #bebebe; }</style>\n";
    for (const auto& [alpha, data] : paths) {
        char opacity[16];
        std::snprintf(opacity, sizeof opacity, "%.3f", alpha / 255.0);
        svg += "<path class=\"ColorScheme-Text\" fill=\"currentColor\" fill-opacity=\"" + std::string(opacity) +
               "\" d=\"" + data + "\"/>\n";
    }
    svg += "</svg>\n";
    GError* error = nullptr;
    if (g_file_set_contents(file.c_str(), svg.data(), static_cast<gssize>(svg.size()), &error)) return {};
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("cannot write the tray icon: " + text);
}

// Removes an icon folder and the files in it; folders are ours alone, so nothing in them is followed.
void remove_icon_dir(const std::string& dir) {
    if (GDir* entries = g_dir_open(dir.c_str(), 0, nullptr)) {
        while (const char* name = g_dir_read_name(entries)) g_unlink((dir + "/" + name).c_str());
        g_dir_close(entries);
    }
    g_rmdir(dir.c_str());
}

// Icon folders are named after the process that made them; a process that was killed could not remove
// its folder, so the folders of processes that are gone are removed here.
void remove_stale_icon_dirs(const std::string& parent, const std::string& prefix) {
    GDir* entries = g_dir_open(parent.c_str(), 0, nullptr);
    if (!entries) return;
    std::vector<std::string> stale;
    while (const char* name = g_dir_read_name(entries)) {
        std::string_view rest(name);
        if (!rest.starts_with(prefix)) continue;
        rest.remove_prefix(prefix.size());
        if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string_view::npos) continue;
        pid_t pid = static_cast<pid_t>(std::stol(std::string(rest)));
        if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH)) stale.push_back(parent + "/" + name);
    }
    g_dir_close(entries);
    for (const auto& dir : stale) {
        GStatBuf info;
        if (g_lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid())
            remove_icon_dir(dir);
    }
}

}  // namespace

Tray::Tray(BackendHost& host, TraySpec spec, MenuHandler handler)
    : host_(host), spec_(std::move(spec)), handler_(std::move(handler)), check_delay_ms_(kFirstCheckMs) {}

Result<std::unique_ptr<Tray>> Tray::create(BackendHost& host, TraySpec spec, MenuHandler handler) {
    std::unique_ptr<Tray> tray(new Tray(host, std::move(spec), std::move(handler)));
    const TraySpec& given = tray->spec_;
    // A private folder per process, in the runtime folder: the indicator host reads the icon from a file.
    auto parent = runtime_dir(host.context().config.identifier);
    if (!parent) return fail("cannot create the tray icon folder: " + parent.error());
    std::string prefix = host.context().config.identifier + "-tray-";
    remove_stale_icon_dirs(*parent, prefix);
    tray->icon_dir_ = *parent + "/" + prefix + std::to_string(::getpid());
    if (g_mkdir(tray->icon_dir_.c_str(), 0700) != 0) {
        std::string dir = std::move(tray->icon_dir_);
        tray->icon_dir_.clear();
        return fail("cannot create the tray icon folder " + dir);
    }
    // A template image is drawn by the panel in its own colours.
    tray->icon_name_ = "tray-" + given.id + (given.icon_as_template ? "-symbolic" : "");
    std::string file = tray->icon_dir_ + "/" + tray->icon_name_ + (given.icon_as_template ? ".svg" : ".png");
    if (auto status = check_icon(given.icon); !status) return fail(status.error());
    if (auto status = given.icon_as_template ? write_symbolic_svg(given.icon, file) : write_png(given.icon, file);
        !status)
        return fail(status.error());
    tray->spec_.icon = {};  // on disk now

    tray->sink_ = std::make_shared<MenuSink>(host);
    for (const auto& entry : given.menu.entries)
        if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&entry)) (*item)->attach(tray->sink_);
    tray->menu_ = tray->build_menu();

    // Without a status notifier host the indicator falls back to a legacy tray icon and looks for
    // its icon folder in the icon theme's search path, reading past the list's end when it is
    // missing: put it there first.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), tray->icon_dir_.c_str());
    tray->make_indicator();
    // The indicator looks for the watcher and for its own bus connection at the same time, and
    // when the watcher's answer comes first (a busy machine) it never registers, however long the
    // watcher stays. So the watcher is watched here too: while it is there and the icon is not
    // registered with it, the indicator is checked on and made anew when it missed the watcher.
    // Without a bus the indicator falls back to a legacy tray icon, and nothing is watched.
    tray->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (tray->bus_)
        tray->watch_ = g_bus_watch_name_on_connection(
            tray->bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
                static_cast<Tray*>(self)->on_watcher(true);
            },
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<Tray*>(self)->on_watcher(false); },
            tray.get(), nullptr);
    return tray;
}

// The GTK menu of the shell's items, as they read now; the sink's changes go to it from here on.
GtkWidget* Tray::build_menu() {
    GtkWidget* menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
    sink_->entries.clear();
    for (const auto& entry : spec_.menu.entries) {
        if (std::holds_alternative<Separator>(entry)) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        const auto& item = std::get<std::shared_ptr<MenuItem>>(entry);
        std::string text = item->text();
        GtkWidget* widget = item->checkable() ? gtk_check_menu_item_new_with_label(text.c_str())
                                              : gtk_menu_item_new_with_label(text.c_str());
        if (item->checkable()) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->is_checked());
        auto* activation = new Activation{item, handler_, &host_};
        gulong id = g_signal_connect_data(
            widget, "activate", G_CALLBACK(on_activate), activation,
            [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
        sink_->entries[item.get()] = MenuSink::Entry{widget, id};
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    return menu;
}

void Tray::make_indicator() {
    indicator_ = app_indicator_new_with_path(spec_.id.c_str(), icon_name_.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
    registered_ = false;
    connection_handler_ = g_signal_connect(indicator_, "connection-changed",
                                           G_CALLBACK(+[](AppIndicator*, gboolean registered, gpointer self) {
                                               static_cast<Tray*>(self)->on_connection_changed(registered);
                                           }),
                                           this);
    app_indicator_set_title(indicator_, spec_.tooltip.c_str());
    app_indicator_set_icon_full(indicator_, icon_name_.c_str(), spec_.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

// A new indicator with a new menu in place of one that will never register. Disposing the old one
// takes its item and menu off the bus, so the new one can export them under the same paths (the
// panel sees one item). The library may still hold callbacks on it and does not make a second
// dispose safe, so the old object is kept, never finalized.
void Tray::remake_indicator() {
    g_signal_handler_disconnect(indicator_, connection_handler_);
    g_object_run_dispose(G_OBJECT(indicator_));
    retired_.push_back(indicator_);
    GtkWidget* old_menu = menu_;
    menu_ = build_menu();
    gtk_widget_destroy(old_menu);
    g_object_unref(old_menu);
    make_indicator();
}

void Tray::on_watcher(bool present) {
    watcher_present_ = present;
    check_delay_ms_ = kFirstCheckMs;
    stop_check();
    if (present && !registered_) check_later();
}

void Tray::on_connection_changed(bool registered) {
    registered_ = registered;
    if (registered) {
        check_delay_ms_ = kFirstCheckMs;
        stop_check();
    } else if (watcher_present_) {
        check_later();
    }
}

void Tray::check_later() {
    if (check_source_ != 0) return;
    check_source_ = g_timeout_add(
        check_delay_ms_,
        [](gpointer self) -> gboolean {
            auto* tray = static_cast<Tray*>(self);
            tray->check_source_ = 0;
            tray->check();
            return G_SOURCE_REMOVE;
        },
        this);
}

void Tray::stop_check() {
    if (check_source_ != 0) g_source_remove(check_source_);
    check_source_ = 0;
}

void Tray::check() {
    if (!watcher_present_ || registered_) return;
    // "connected": the indicator has its own handle on the watcher; its registration is then on
    // the way, or was refused and the indicator fell back to a legacy icon by itself. Without that
    // handle it missed the watcher and waits for a change of owner that may never come.
    gboolean has_watcher = FALSE;
    g_object_get(indicator_, "connected", &has_watcher, nullptr);
    if (has_watcher) return;
    remake_indicator();
    check_delay_ms_ = std::min(check_delay_ms_ * 2, kLastCheckMs);
    check_later();
}

Tray::~Tray() {
    stop_check();
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (indicator_) {
        g_signal_handler_disconnect(indicator_, connection_handler_);
        g_object_unref(indicator_);
    }
    if (bus_) g_object_unref(bus_);
    if (menu_) gtk_widget_destroy(menu_), g_object_unref(menu_);
    if (!icon_dir_.empty()) remove_icon_dir(icon_dir_);
}

}  // namespace shell::gtk

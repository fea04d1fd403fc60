#include "shell/backends/gtk/tray.h"

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include "shell/core.h"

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

Status write_png(const Image& icon, const std::string& file) {
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
        return fail("invalid icon: expected " + std::to_string(icon.width) + "x" + std::to_string(icon.height) +
                    " RGBA pixels");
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

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(BackendHost& host, TraySpec spec, MenuHandler handler) {
    std::unique_ptr<Tray> tray(new Tray());
    // A private folder per process: the indicator host reads the icon from a file.
    std::string pattern = std::string(g_get_user_runtime_dir()) + "/" + host.context().config.identifier + "-XXXXXX";
    g_mkdir_with_parents(g_get_user_runtime_dir(), 0700);
    if (!g_mkdtemp_full(pattern.data(), 0700)) return fail("cannot create the tray icon folder " + pattern);
    tray->icon_dir_ = pattern;
    std::string icon_name = "tray-" + spec.id;
    tray->icon_file_ = tray->icon_dir_ + "/" + icon_name + ".png";
    if (auto status = write_png(spec.icon, tray->icon_file_); !status) return fail(status.error());

    tray->sink_ = std::make_shared<MenuSink>(host);
    GtkWidget* menu = gtk_menu_new();
    tray->menu_ = GTK_WIDGET(g_object_ref_sink(menu));
    for (const auto& entry : spec.menu.entries) {
        if (std::holds_alternative<Separator>(entry)) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        const auto& item = std::get<std::shared_ptr<MenuItem>>(entry);
        std::string text = item->text();
        GtkWidget* widget = item->checkable() ? gtk_check_menu_item_new_with_label(text.c_str())
                                              : gtk_menu_item_new_with_label(text.c_str());
        if (item->checkable()) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->is_checked());
        auto* activation = new Activation{item, handler, &host};
        gulong id = g_signal_connect_data(
            widget, "activate", G_CALLBACK(on_activate), activation,
            [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
        tray->sink_->entries[item.get()] = MenuSink::Entry{widget, id};
        item->attach(tray->sink_);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);

    // Without a status notifier host the indicator falls back to a legacy tray icon and looks for
    // its icon folder in the icon theme's search path, reading past the list's end when it is
    // missing: put it there first.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), tray->icon_dir_.c_str());
    // The indicator connects to the session bus in the background and, on a busy machine, may try to
    // reach the panel before that connection exists; connected here first, it is there at once.
    // Without a bus the indicator still falls back to a legacy tray icon.
    tray->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    tray->indicator_ = app_indicator_new_with_path(spec.id.c_str(), icon_name.c_str(),
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS, tray->icon_dir_.c_str());
    app_indicator_set_title(tray->indicator_, spec.tooltip.c_str());
    app_indicator_set_icon_full(tray->indicator_, icon_name.c_str(), spec.tooltip.c_str());
    app_indicator_set_menu(tray->indicator_, GTK_MENU(menu));
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

Tray::~Tray() {
    if (indicator_) g_object_unref(indicator_);
    if (bus_) g_object_unref(bus_);
    if (menu_) gtk_widget_destroy(menu_), g_object_unref(menu_);
    if (!icon_file_.empty()) g_unlink(icon_file_.c_str());
    if (!icon_dir_.empty()) g_rmdir(icon_dir_.c_str());
}

}  // namespace shell::gtk

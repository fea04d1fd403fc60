#pragma once
// The status icon: an AppIndicator (StatusNotifierItem) whose GTK menu is exported over D-Bus.

#include <memory>
#include <string>
#include <vector>

#include "shell/backends/gtk/gtk_backend.h"

typedef struct _AppIndicator AppIndicator;

namespace shell::gtk {

class MenuSink;

class Tray {
public:
    static Result<std::unique_ptr<Tray>> create(BackendHost& host, TraySpec spec, MenuHandler handler);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

private:
    Tray(BackendHost& host, TraySpec spec, MenuHandler handler);
    GtkWidget* build_menu();
    void make_indicator();
    void remake_indicator();
    // Whether the panel's watcher is on the bus, and whether the icon is registered with it.
    void on_watcher(bool present);
    void on_connection_changed(bool registered);
    void check_later();
    void stop_check();
    void check();

    BackendHost& host_;
    TraySpec spec_;
    MenuHandler handler_;
    std::string icon_name_;
    std::string icon_dir_;
    GDBusConnection* bus_ = nullptr;
    AppIndicator* indicator_ = nullptr;
    gulong connection_handler_ = 0;
    // Indicators given up on: disposed, so off the bus, but never finalized (see remake_indicator).
    std::vector<AppIndicator*> retired_;
    GtkWidget* menu_ = nullptr;
    std::shared_ptr<MenuSink> sink_;
    guint watch_ = 0;
    bool watcher_present_ = false;
    bool registered_ = false;
    guint check_source_ = 0;
    guint check_delay_ms_ = 0;
};

}  // namespace shell::gtk

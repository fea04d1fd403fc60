#pragma once
// The status icon: an AppIndicator (StatusNotifierItem) whose GTK menu is exported over D-Bus.

#include <memory>
#include <string>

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
    Tray() = default;
    GDBusConnection* bus_ = nullptr;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::shared_ptr<MenuSink> sink_;
    std::string icon_dir_;
};

}  // namespace shell::gtk

#include "shell/gtk/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <set>
#include <string_view>

#include "engine/src/sys/log.hpp"
#include "engine/src/sys/private_files.hpp"
#include "shell/private_dir.hpp"

namespace lv::shell {

namespace {

constexpr std::string_view kIconNotSaved = "значок трея не записан, в трее значок темы: ";
// What the indicator's host shows when our own image could not be written.
constexpr const char* kThemedIcon = "network-vpn";

}  // namespace

std::expected<void, std::string> save_tray_image(const TrayIcon& icon, const std::filesystem::path& dir,
                                                 const std::string& name) {
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected(dir.parent_path().string() + ": " + ec.message());
    // The runtime folder may be open to others: a folder of theirs, or a link of theirs in it, would
    // have the image overwrite whatever it points to. One of ours that an older version made with
    // the default mode is closed, not refused.
    if (auto own = make_private_dir(dir, true); !own) return own;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    gchar* png = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const gboolean encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!encoded) {
        std::string why = error ? error->message : "cannot encode the image";
        if (error) g_error_free(error);
        return std::unexpected(why);
    }
    const std::filesystem::path file = dir / (name + ".png");
    // A new file renamed into place: whatever stood at the name, a link too, is replaced, not followed.
    auto written = sys::write_private_file(file, std::string_view(png, size));
    g_free(png);
    if (!written) return std::unexpected(file.string() + ": " + written.error());
    return {};
}

struct Tray::Impl {
    App* app = nullptr;
    TrayIcon icon;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::vector<std::unique_ptr<std::string>> ids;  // what each item's signal hands back
    ~Impl() {
        if (indicator) g_object_unref(indicator);
        if (menu) gtk_widget_destroy(menu);
    }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(App& app,
                                                                                 const std::filesystem::path& icon_dir,
                                                                                 const std::string& identifier,
                                                                                 TrayIcon icon) {
    auto impl = std::make_unique<Impl>();
    impl->app = &app;

    // The menu items, then the menu.
    std::set<std::string> seen;
    for (const auto& item : icon.menu) {
        if (item.id.empty() || item.label.empty()) return std::unexpected("menu item `" + item.id + "`: empty id or label");
        if (!seen.insert(item.id).second) return std::unexpected("menu item `" + item.id + "`: the id is taken");
    }
    impl->menu = gtk_menu_new();
    g_object_ref_sink(impl->menu);
    for (const auto& item : icon.menu) {
        GtkWidget* w = gtk_menu_item_new_with_label(item.label.c_str());
        impl->ids.push_back(std::make_unique<std::string>(item.id));
        g_object_set_data(G_OBJECT(w), "lv-impl", impl.get());
        g_signal_connect_data(
            w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                auto* self = static_cast<Impl*>(g_object_get_data(G_OBJECT(mi), "lv-impl"));
                if (self && self->icon.on_menu_event) self->icon.on_menu_event(*self->app, *static_cast<std::string*>(data));
            }),
            impl->ids.back().get(), nullptr, GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), w);
        gtk_widget_show(w);
    }

    // The icon: the host reads its image from a file.
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != size_t(icon.width) * size_t(icon.height) * 4)
        return std::unexpected(std::string("tray icon: no image"));
    const std::string icon_name = "tray-" + icon.id;
    const auto saved = save_tray_image(icon, icon_dir, icon_name);
    if (!saved) sys::log_line(std::string(kIconNotSaved) + saved.error());

    std::string indicator_id = identifier + "-" + icon.id;
    impl->indicator = saved ? app_indicator_new_with_path(indicator_id.c_str(), icon_name.c_str(),
                                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str())
                            : app_indicator_new(indicator_id.c_str(), kThemedIcon,
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!impl->indicator) return std::unexpected(std::string("tray icon: the indicator cannot be made"));
    app_indicator_set_title(impl->indicator, icon.tooltip.c_str());
    app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
    app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
    impl->icon = std::move(icon);
    return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

}  // namespace lv::shell

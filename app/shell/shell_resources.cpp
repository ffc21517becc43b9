#include "app/shell/shell_resources.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstring>
#include <set>

#include "fmt/format.h"

namespace vesk::app {
namespace {

std::string invalid_rid(ResourceId rid) { return fmt::format("resource id {} is invalid", rid); }

std::string gerror_text(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Any pixbuf as RGBA rows without padding.
Image image_of(GdkPixbuf* pixbuf) {
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    Image image;
    image.width = static_cast<std::uint64_t>(gdk_pixbuf_get_width(with_alpha));
    image.height = static_cast<std::uint64_t>(gdk_pixbuf_get_height(with_alpha));
    const int stride = gdk_pixbuf_get_rowstride(with_alpha);
    const guchar* pixels = gdk_pixbuf_read_pixels(with_alpha);
    image.rgba.resize(image.width * image.height * 4);
    for (std::uint64_t row = 0; row < image.height; ++row) {
        std::memcpy(image.rgba.data() + row * image.width * 4, pixels + row * static_cast<std::uint64_t>(stride),
                    image.width * 4);
    }
    g_object_unref(with_alpha);
    return image;
}

constexpr std::array<std::pair<MenuKind, std::string_view>, 6> kind_names{{
    {MenuKind::menu, "Menu"},
    {MenuKind::item, "MenuItem"},
    {MenuKind::submenu, "Submenu"},
    {MenuKind::predefined, "Predefined"},
    {MenuKind::check, "Check"},
    {MenuKind::icon, "Icon"},
}};

MenuEntry entry_of(const MenuNode& node) {
    MenuEntry entry;
    entry.id = node.id;
    entry.text = node.text;
    entry.enabled = node.enabled;
    entry.checked = node.checked;
    entry.accelerator = node.accelerator;
    switch (node.kind) {
    case MenuKind::menu:
    case MenuKind::submenu:
        entry.kind = MenuEntry::Kind::submenu;
        break;
    case MenuKind::check:
        entry.kind = MenuEntry::Kind::check;
        break;
    case MenuKind::icon:
        entry.kind = MenuEntry::Kind::icon;
        break;
    case MenuKind::predefined:
        entry.kind = node.predefined == "Separator" ? MenuEntry::Kind::separator : MenuEntry::Kind::predefined;
        entry.predefined = node.predefined;
        break;
    case MenuKind::item:
        entry.kind = MenuEntry::Kind::item;
        break;
    }
    if (node.icon) {
        entry.icon_rgba = node.icon->rgba;
        entry.icon_width = node.icon->width;
        entry.icon_height = node.icon->height;
    }
    for (const auto& child : node.items) entry.children.push_back(entry_of(*child));
    return entry;
}

// Each node once, however many menus hold it.
bool activate_in(MenuNode& node, const std::string& id, std::set<const MenuNode*>& seen) {
    if (!seen.insert(&node).second) return false;
    bool found = false;
    if (node.kind != MenuKind::menu && node.kind != MenuKind::submenu && node.id == id) {
        if (node.kind == MenuKind::check) node.checked = !node.checked;
        found = true;
    }
    for (auto& child : node.items) found = activate_in(*child, id, seen) || found;
    return found;
}

}  // namespace

Result<Image> decode_image(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return fail("the image has no bytes");
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool wrote = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
    // Closed either way: the loader wants it before it goes.
    bool closed = gdk_pixbuf_loader_close(loader, wrote ? &error : nullptr);
    if (!wrote || !closed) {
        g_object_unref(loader);
        return fail("cannot read the image: " + gerror_text(error));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!pixbuf) {
        g_object_unref(loader);
        return fail(std::string("cannot read the image: no picture in it"));
    }
    Image image = image_of(pixbuf);
    g_object_unref(loader);
    return image;
}

Result<Image> image_from_path(const std::string& path) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!pixbuf) return fail("cannot read the image " + path + ": " + gerror_text(error));
    Image image = image_of(pixbuf);
    g_object_unref(pixbuf);
    return image;
}

Result<Image> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0 || width > (1u << 15) || height > (1u << 15) || rgba.size() != width * height * 4) {
        return fail(fmt::format("an image of {} x {} needs {} RGBA bytes, not {}", width, height, width * height * 4,
                                rgba.size()));
    }
    return Image{width, height, std::move(rgba)};
}

std::optional<MenuKind> menu_kind_from_name(std::string_view name) {
    for (const auto& [kind, text] : kind_names) {
        if (text == name) return kind;
    }
    return std::nullopt;
}

std::string_view menu_kind_name(MenuKind kind) {
    for (const auto& [k, text] : kind_names) {
        if (k == kind) return text;
    }
    return "MenuItem";
}

ResourceId ShellResources::add_image(Image image) {
    std::lock_guard lock(mutex_);
    ResourceId rid = next_rid_locked();
    images_.emplace(rid, std::move(image));
    return rid;
}

Result<Image> ShellResources::image(ResourceId rid) {
    std::lock_guard lock(mutex_);
    auto it = images_.find(rid);
    if (it == images_.end()) return fail(invalid_rid(rid));
    return it->second;
}

ResourceId ShellResources::add_menu(MenuNode node) {
    std::lock_guard lock(mutex_);
    ResourceId rid = next_rid_locked();
    if (node.id.empty()) node.id = fmt::format("{}", ++last_menu_id_);
    node.rid = rid;
    menus_.emplace(rid, std::make_shared<MenuNode>(std::move(node)));
    return rid;
}

Result<std::shared_ptr<MenuNode>> ShellResources::menu(ResourceId rid, std::optional<MenuKind> kind) {
    std::lock_guard lock(mutex_);
    auto it = menus_.find(rid);
    if (it == menus_.end()) return fail(invalid_rid(rid));
    if (kind && it->second->kind != *kind) {
        return fail(fmt::format("resource id {} is a {}, not a {}", rid, menu_kind_name(it->second->kind),
                                menu_kind_name(*kind)));
    }
    return it->second;
}

ResourceId ShellResources::menu_rid(const std::shared_ptr<MenuNode>& node) {
    std::lock_guard lock(mutex_);
    auto it = menus_.find(node->rid);
    if (it != menus_.end() && it->second == node) return node->rid;
    node->rid = next_rid_locked();
    menus_.emplace(node->rid, node);
    return node->rid;
}

bool ShellResources::activate_menu_item(const std::string& id) {
    std::lock_guard lock(mutex_);
    std::set<const MenuNode*> seen;
    bool found = false;
    if (window_menu_) found = activate_in(*window_menu_, id, seen);
    for (auto& [rid, tray] : trays_) {
        if (tray.menu) found = activate_in(*tray.menu, id, seen) || found;
    }
    for (auto& [rid, node] : menus_) found = activate_in(*node, id, seen) || found;
    return found;
}

std::vector<MenuEntry> ShellResources::menu_entries(const MenuNode& menu) {
    std::lock_guard lock(mutex_);
    if (menu.kind != MenuKind::menu && menu.kind != MenuKind::submenu) return {entry_of(menu)};
    std::vector<MenuEntry> out;
    for (const auto& child : menu.items) out.push_back(entry_of(*child));
    return out;
}

Result<ResourceId> ShellResources::add_tray(Tray tray) {
    std::lock_guard lock(mutex_);
    if (tray.view.id.empty()) tray.view.id = fmt::format("tray-{}", last_rid_ + 1);
    for (const auto& [rid, other] : trays_) {
        if (other.view.id == tray.view.id) return fail("a tray icon with the id " + tray.view.id + " exists already");
    }
    ResourceId rid = next_rid_locked();
    trays_.emplace(rid, std::move(tray));
    return rid;
}

Result<Tray*> ShellResources::tray(ResourceId rid) {
    std::lock_guard lock(mutex_);
    auto it = trays_.find(rid);
    if (it == trays_.end()) return fail(invalid_rid(rid));
    return &it->second;
}

std::optional<ResourceId> ShellResources::tray_by_id(const std::string& id) {
    std::lock_guard lock(mutex_);
    for (const auto& [rid, tray] : trays_) {
        if (tray.view.id == id) return rid;
    }
    return std::nullopt;
}

std::vector<TrayView> ShellResources::tray_views() {
    std::lock_guard lock(mutex_);
    std::vector<TrayView> out;
    for (const auto& [rid, tray] : trays_) {
        TrayView view = tray.view;
        if (tray.menu) view.menu = menu_entries(*tray.menu);
        out.push_back(std::move(view));
    }
    return out;
}

Result<std::optional<std::string>> ShellResources::close(ResourceId rid) {
    std::lock_guard lock(mutex_);
    if (images_.erase(rid) || menus_.erase(rid)) return std::optional<std::string>{};
    auto tray = trays_.find(rid);
    if (tray == trays_.end()) return fail(invalid_rid(rid));
    std::string id = tray->second.view.id;
    trays_.erase(tray);
    return std::optional<std::string>(id);
}

std::optional<std::string> ShellResources::remove_tray_by_id(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto rid = tray_by_id(id);
    if (!rid) return std::nullopt;
    trays_.erase(*rid);
    return id;
}

std::shared_ptr<MenuNode> ShellResources::set_window_menu(std::shared_ptr<MenuNode> menu) {
    std::lock_guard lock(mutex_);
    std::swap(window_menu_, menu);
    return menu;
}

std::shared_ptr<MenuNode> ShellResources::window_menu() {
    std::lock_guard lock(mutex_);
    return window_menu_;
}

std::uint64_t ShellResources::next_listener_id() {
    std::lock_guard lock(mutex_);
    return ++last_listener_;
}

}  // namespace vesk::app

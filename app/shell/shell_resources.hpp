#pragma once
// The shell-side objects the page makes and refers to by resource id:
// images, menus with their items, tray icons. One table per bridge; a
// number given out is never given out again. Thread-safe. GTK-free.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/shell/native_shell.hpp"
#include "util/error.hpp"

namespace vesk::app {

using ResourceId = std::uint64_t;

struct Image {
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width × height × 4 bytes, rows top to bottom
};

// PNG, JPEG, ICO and the other formats the system's image loader reads.
Result<Image> decode_image(const std::vector<std::uint8_t>& bytes);
Result<Image> image_from_path(const std::string& path);
Result<Image> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint64_t width, std::uint64_t height);

// The page's names of the menu kinds: "Menu", "MenuItem", "Submenu",
// "Predefined", "Check", "Icon".
enum class MenuKind { menu, item, submenu, predefined, check, icon };
std::optional<MenuKind> menu_kind_from_name(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);

struct MenuNode {
    MenuKind kind = MenuKind::item;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    std::string predefined;                         // "Separator", "Copy", ...
    std::optional<Image> icon;                      // an icon item's picture
    std::vector<std::shared_ptr<MenuNode>> items;   // a menu's or submenu's entries
    ResourceId rid = 0;                             // its number while the page holds it
};

struct Tray {
    TrayView view;                          // without its menu
    std::shared_ptr<MenuNode> menu;         // null: none
    std::optional<std::string> temp_dir_path;
    bool icon_as_template = false;
};

class ShellResources {
public:
    ResourceId add_image(Image image);
    Result<Image> image(ResourceId rid);

    // A new menu node, its id made unique when the page gave none.
    ResourceId add_menu(MenuNode node);
    // The node behind `rid`, checked to be of `kind` (when given).
    Result<std::shared_ptr<MenuNode>> menu(ResourceId rid, std::optional<MenuKind> kind = std::nullopt);
    // The number the page refers to `node` by, handing out a new one when
    // the page closed the old one while a menu still holds the node.
    ResourceId menu_rid(const std::shared_ptr<MenuNode>& node);
    // A menu entry the user chose: a check item changes state. Returns
    // whether some menu holds an entry with that id.
    bool activate_menu_item(const std::string& id);
    // The snapshot a native menu is built from.
    std::vector<MenuEntry> menu_entries(const MenuNode& menu);

    Result<ResourceId> add_tray(Tray tray);  // fails when its id is taken
    Result<Tray*> tray(ResourceId rid);      // valid while lock() is held
    std::optional<ResourceId> tray_by_id(const std::string& id);
    // Every tray's view with its menu, to show again after a change.
    std::vector<TrayView> tray_views();

    // Removes a resource; a tray goes with it (its id is returned).
    Result<std::optional<std::string>> close(ResourceId rid);
    std::optional<std::string> remove_tray_by_id(const std::string& id);

    // The window's menu bar, as a menu node; the previous one is returned.
    std::shared_ptr<MenuNode> set_window_menu(std::shared_ptr<MenuNode> menu);
    std::shared_ptr<MenuNode> window_menu();

    std::uint64_t next_listener_id();

    std::recursive_mutex& lock() { return mutex_; }

private:
    ResourceId next_rid_locked() { return ++last_rid_; }

    std::recursive_mutex mutex_;
    ResourceId last_rid_ = 0;
    std::uint64_t last_listener_ = 0;
    std::uint64_t last_menu_id_ = 0;
    std::map<ResourceId, Image> images_;
    std::map<ResourceId, std::shared_ptr<MenuNode>> menus_;
    std::map<ResourceId, Tray> trays_;
    std::shared_ptr<MenuNode> window_menu_;
};

}  // namespace vesk::app

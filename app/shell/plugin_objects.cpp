// The shell commands over objects the page holds by resource id: images,
// menus and their items, tray icons, and closing any of them.
#include <algorithm>

#include "app/shell/plugin_call.hpp"
#include "fmt/format.h"

namespace vesk::app {
namespace {

std::string no_window(std::string_view command) {
    return "Command " + std::string(command) + " needs a desktop window; the development host has none";
}

std::optional<std::vector<std::uint8_t>> byte_list(const json::Value* value) {
    const auto* items = value ? value->get<json::Array>() : nullptr;
    if (!items) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(items->size());
    for (const auto& item : *items) {
        const auto* n = item.get<std::uint64_t>();
        if (!n || *n > 255) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(*n));
    }
    return out;
}

Result<ResourceId> rid_arg(const json::Value& args, std::string_view name = "rid") {
    auto rid = count_member(args, name);
    if (!rid) return fail(fmt::format("needs a `{}` resource id", name));
    return *rid;
}

// An icon given as an image's resource id, the bytes of an image file, or
// the path of one; null or absent: none.
Result<std::optional<Image>> icon_arg(ShellResources& resources, const json::Value* value) {
    if (!value || value->is_null()) return std::optional<Image>{};
    if (auto* rid = value->get<std::uint64_t>()) {
        auto image = resources.image(*rid);
        if (!image) return std::unexpected(image.error());
        return std::optional<Image>(std::move(*image));
    }
    if (auto* path = value->get<std::string>()) {
        auto image = image_from_path(*path);
        if (!image) return std::unexpected(image.error());
        return std::optional<Image>(std::move(*image));
    }
    if (auto bytes = byte_list(value)) {
        auto image = decode_image(*bytes);
        if (!image) return std::unexpected(image.error());
        return std::optional<Image>(std::move(*image));
    }
    return fail(std::string("an icon is an image's resource id, an image's bytes or its path"));
}

// ---- images -------------------------------------------------------------------

void answer_image(PluginCall& c, Result<Image> image) {
    if (!image) return c.fail(image.error().message());
    c.answer(json::Value(c.parts.resources.add_image(std::move(*image))));
}

void image_new(PluginCall& c) {
    auto rgba = byte_list(json::find_member(c.args, "rgba"));
    auto width = count_member(c.args, "width");
    auto height = count_member(c.args, "height");
    if (!rgba || !width || !height) return c.fail("new needs `rgba` bytes, a `width` and a `height`");
    answer_image(c, image_from_rgba(std::move(*rgba), *width, *height));
}

void image_from_bytes(PluginCall& c) {
    auto bytes = byte_list(json::find_member(c.args, "bytes"));
    if (!bytes) return c.fail("from_bytes needs `bytes`");
    answer_image(c, decode_image(*bytes));
}

void image_from_file(PluginCall& c) {
    auto path = text_member(c.args, "path");
    if (!path) return c.fail("from_path needs a `path` text");
    answer_image(c, image_from_path(*path));
}

template <class Fn>
Handler with_image(Fn fn) {
    return [fn](PluginCall& c) {
        auto rid = rid_arg(c.args);
        if (!rid) return c.fail(rid.error().message());
        auto image = c.parts.resources.image(*rid);
        if (!image) return c.fail(image.error().message());
        fn(c, *image);
    };
}

// ---- menus --------------------------------------------------------------------

json::Value menu_ref(ShellResources& resources, const std::shared_ptr<MenuNode>& node) {
    return json::Value(json::Array{json::Value(resources.menu_rid(node)), json::Value(node->id),
                                   json::Value(std::string(menu_kind_name(node->kind)))});
}

// The page's reference to an item: [rid, kind] or a bare rid.
Result<std::shared_ptr<MenuNode>> item_ref(ShellResources& resources, const json::Value& value) {
    if (auto* rid = value.get<std::uint64_t>()) return resources.menu(*rid);
    const auto* pair = value.get<json::Array>();
    if (!pair || pair->size() != 2 || !(*pair)[0].get<std::uint64_t>() || !(*pair)[1].get<std::string>()) {
        return fail(std::string("a menu item is given as [rid, kind]"));
    }
    auto kind = menu_kind_from_name(*(*pair)[1].get<std::string>());
    if (!kind) return fail("unknown menu kind " + *(*pair)[1].get<std::string>());
    return resources.menu(*(*pair)[0].get<std::uint64_t>(), *kind);
}

Result<std::vector<std::shared_ptr<MenuNode>>> item_refs(ShellResources& resources, const json::Value* value) {
    std::vector<std::shared_ptr<MenuNode>> out;
    if (!value || value->is_null()) return out;
    const auto* list = value->get<json::Array>();
    if (!list) return fail(std::string("`items` is a list of [rid, kind]"));
    for (const auto& item : *list) {
        auto node = item_ref(resources, item);
        if (!node) return std::unexpected(node.error());
        if ((*node)->kind == MenuKind::menu) return fail(std::string("a menu cannot be an item of another menu"));
        out.push_back(std::move(*node));
    }
    return out;
}

// The node a call is about: `rid` checked against `kind`.
Result<std::shared_ptr<MenuNode>> target(PluginCall& c) {
    auto rid = rid_arg(c.args);
    if (!rid) return std::unexpected(rid.error());
    std::optional<MenuKind> kind;
    if (auto name = text_member(c.args, "kind")) {
        kind = menu_kind_from_name(*name);
        if (!kind) return fail("unknown menu kind " + *name);
    }
    return c.parts.resources.menu(*rid, kind);
}

bool holds_items(const MenuNode& node) { return node.kind == MenuKind::menu || node.kind == MenuKind::submenu; }

// After a change, what the window and the trays show follows.
void refresh_native(PluginCall& c) {
    if (!c.parts.native) return;
    if (auto bar = c.parts.resources.window_menu()) c.parts.native->set_window_menu(c.parts.resources.menu_entries(*bar));
    for (const auto& view : c.parts.resources.tray_views()) c.parts.native->show_tray(view);
}

// The predefined items this shell draws; others show as plain text.
const std::vector<std::string_view>& predefined_items() {
    static const std::vector<std::string_view> names{
        "Separator", "Copy",     "Cut",      "Paste",       "SelectAll", "Undo",     "Redo",  "Minimize", "Maximize",
        "Fullscreen", "Hide",    "HideOthers", "ShowAll",   "CloseWindow", "Quit",   "About", "Services",
    };
    return names;
}

std::string predefined_text(std::string_view name) {
    if (name == "SelectAll") return "Select All";
    if (name == "CloseWindow") return "Close Window";
    if (name == "HideOthers") return "Hide Others";
    if (name == "ShowAll") return "Show All";
    return std::string(name);
}

Result<MenuNode> menu_node(ShellResources& resources, MenuKind kind, const json::Value& options) {
    MenuNode node;
    node.kind = kind;
    node.id = text_member(options, "id").value_or("");
    node.text = text_member(options, "text").value_or("");
    node.enabled = bool_member(options, "enabled").value_or(true);
    node.checked = bool_member(options, "checked").value_or(false);
    node.accelerator = text_member(options, "accelerator");
    if (kind == MenuKind::predefined) {
        const json::Value* item = json::find_member(options, "item");
        std::string name;
        if (item && item->get<std::string>()) name = *item->get<std::string>();
        // {"About": {...}} and the like: the role is the one member's name.
        if (item && item->get<json::Object>() && item->get<json::Object>()->size() == 1) {
            name = item->get<json::Object>()->front().first;
        }
        if (std::find(predefined_items().begin(), predefined_items().end(), name) == predefined_items().end()) {
            return fail("unknown predefined menu item " + (name.empty() ? std::string("(none)") : name));
        }
        node.predefined = name;
        if (node.text.empty()) node.text = predefined_text(name);
    }
    if (kind == MenuKind::icon) {
        auto icon = icon_arg(resources, json::find_member(options, "icon"));
        if (!icon) return std::unexpected(icon.error());
        node.icon = std::move(*icon);
    }
    if (holds_items(node)) {
        auto items = item_refs(resources, json::find_member(options, "items"));
        if (!items) return std::unexpected(items.error());
        node.items = std::move(*items);
    } else if (json::find_member(options, "items")) {
        return fail(fmt::format("a {} holds no items", menu_kind_name(kind)));
    }
    return node;
}

void menu_new(PluginCall& c) {
    auto name = text_member(c.args, "kind");
    auto kind = name ? menu_kind_from_name(*name) : std::nullopt;
    if (!kind) return c.fail("new needs a menu `kind`: Menu, MenuItem, Submenu, Predefined, Check or Icon");
    auto node = menu_node(c.parts.resources, *kind, options_of(c.args));
    if (!node) return c.fail(node.error().message());
    ResourceId rid = c.parts.resources.add_menu(std::move(*node));
    auto made = c.parts.resources.menu(rid);
    c.answer(json::Value(json::Array{json::Value(rid), json::Value((*made)->id)}));
}

// append, prepend and insert: the items go in at `at` (the end when none).
void insert_items(PluginCall& c, std::optional<std::size_t> at) {
    auto node = target(c);
    if (!node) return c.fail(node.error().message());
    if (!holds_items(**node)) return c.fail(fmt::format("a {} holds no items", menu_kind_name((*node)->kind)));
    auto items = item_refs(c.parts.resources, json::find_member(c.args, "items"));
    if (!items) return c.fail(items.error().message());
    {
        std::lock_guard lock(c.parts.resources.lock());
        auto& list = (*node)->items;
        std::size_t position = std::min(at.value_or(list.size()), list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), items->begin(), items->end());
    }
    refresh_native(c);
    c.null();
}

void menu_insert(PluginCall& c) {
    auto position = count_member(c.args, "position");
    if (!position) return c.fail("insert needs a `position`");
    insert_items(c, *position);
}

void menu_remove(PluginCall& c) {
    auto node = target(c);
    if (!node) return c.fail(node.error().message());
    const json::Value* item = json::find_member(c.args, "item");
    auto child = item ? item_ref(c.parts.resources, *item) : fail(std::string("remove needs an `item`"));
    if (!child) return c.fail(child.error().message());
    {
        std::lock_guard lock(c.parts.resources.lock());
        auto& list = (*node)->items;
        auto it = std::find(list.begin(), list.end(), *child);
        if (it == list.end()) return c.fail("the item " + (*child)->id + " is not in this menu");
        list.erase(it);
    }
    refresh_native(c);
    c.null();
}

void menu_remove_at(PluginCall& c) {
    auto node = target(c);
    if (!node) return c.fail(node.error().message());
    auto position = count_member(c.args, "position");
    if (!position) return c.fail("remove_at needs a `position`");
    std::shared_ptr<MenuNode> removed;
    {
        std::lock_guard lock(c.parts.resources.lock());
        auto& list = (*node)->items;
        if (*position < list.size()) {
            removed = list[*position];
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(*position));
        }
    }
    if (!removed) return c.null();
    refresh_native(c);
    c.answer(menu_ref(c.parts.resources, removed));
}

void menu_items(PluginCall& c) {
    auto node = target(c);
    if (!node) return c.fail(node.error().message());
    std::lock_guard lock(c.parts.resources.lock());
    json::Array out;
    for (const auto& child : (*node)->items) out.push_back(menu_ref(c.parts.resources, child));
    c.answer(json::Value(std::move(out)));
}

void menu_get(PluginCall& c) {
    auto node = target(c);
    if (!node) return c.fail(node.error().message());
    auto id = text_member(c.args, "id");
    if (!id) return c.fail("get needs an `id` text");
    std::lock_guard lock(c.parts.resources.lock());
    for (const auto& child : (*node)->items) {
        if (child->id == *id) return c.answer(menu_ref(c.parts.resources, child));
    }
    c.null();
}

// A point the page gives: {x, y}, or {"Physical"|"Logical": {x, y}}.
std::optional<PixelPoint> point_arg(const json::Value* value) {
    if (!value || !value->get<json::Object>()) return std::nullopt;
    const json::Value* inner = value;
    for (const char* wrapper : {"Physical", "Logical"}) {
        if (const json::Value* w = json::find_member(*value, wrapper)) inner = w;
    }
    auto x = number_member(*inner, "x");
    auto y = number_member(*inner, "y");
    if (!x || !y) return std::nullopt;
    return PixelPoint{static_cast<std::int64_t>(*x), static_cast<std::int64_t>(*y)};
}

void menu_popup(PluginCall& c) {
    auto node = target(c);
    if (!node) return c.fail(node.error().message());
    if (!c.parts.native) return c.fail(no_window(c.name));
    c.parts.native->popup_menu(c.parts.resources.menu_entries(**node), point_arg(json::find_member(c.args, "at")));
    c.null();
}

void set_bar(PluginCall& c) {
    auto node = target(c);
    if (!node) return c.fail(node.error().message());
    if ((*node)->kind != MenuKind::menu) return c.fail(std::string("only a Menu can be the window's menu"));
    if (!c.parts.native) return c.fail(no_window(c.name));
    auto previous = c.parts.resources.set_window_menu(*node);
    c.parts.native->set_window_menu(c.parts.resources.menu_entries(**node));
    if (!previous) return c.null();
    c.answer(json::Value(json::Array{json::Value(c.parts.resources.menu_rid(previous)), json::Value(previous->id)}));
}

// The usual menus of a desktop window.
void menu_create_default(PluginCall& c) {
    ShellResources& r = c.parts.resources;
    auto predefined = [&](std::string_view name) {
        MenuNode node;
        node.kind = MenuKind::predefined;
        node.predefined = std::string(name);
        node.text = predefined_text(name);
        return *r.menu(r.add_menu(std::move(node)));
    };
    auto submenu = [&](std::string text, std::initializer_list<std::string_view> items) {
        MenuNode node;
        node.kind = MenuKind::submenu;
        node.text = std::move(text);
        for (std::string_view item : items) node.items.push_back(predefined(item));
        return *r.menu(r.add_menu(std::move(node)));
    };
    MenuNode menu;
    menu.kind = MenuKind::menu;
    menu.items = {submenu("File", {"CloseWindow", "Separator", "Quit"}),
                  submenu("Edit", {"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "Separator", "SelectAll"}),
                  submenu("View", {"Fullscreen"}),
                  submenu("Window", {"Minimize", "Maximize", "Separator", "CloseWindow"})};
    ResourceId rid = r.add_menu(std::move(menu));
    c.answer(json::Value(json::Array{json::Value(rid), json::Value((*r.menu(rid))->id)}));
}

template <class Fn>
Handler on_item(Fn fn, bool changes = false) {
    return [fn, changes](PluginCall& c) {
        auto node = target(c);
        if (!node) return c.fail(node.error().message());
        {
            std::lock_guard lock(c.parts.resources.lock());
            if (!fn(c, **node)) return;
        }
        if (changes) refresh_native(c);
    };
}

bool answer_text(PluginCall& c, MenuNode& node) {
    c.answer(json::Value(node.text));
    return true;
}

bool set_text(PluginCall& c, MenuNode& node) {
    auto text = text_member(c.args, "text");
    if (!text) return c.fail("set_text needs a `text`"), false;
    node.text = *text;
    c.null();
    return true;
}

bool set_enabled(PluginCall& c, MenuNode& node) {
    auto enabled = bool_member(c.args, "enabled");
    if (!enabled) return c.fail("set_enabled needs `enabled`"), false;
    node.enabled = *enabled;
    c.null();
    return true;
}

bool set_accelerator(PluginCall& c, MenuNode& node) {
    const json::Value* value = json::find_member(c.args, "accelerator");
    if (!value || !(value->is_null() || value->get<std::string>())) {
        return c.fail("set_accelerator needs an `accelerator` text or null"), false;
    }
    node.accelerator = value->is_null() ? std::nullopt : std::optional<std::string>(*value->get<std::string>());
    c.null();
    return true;
}

bool set_checked(PluginCall& c, MenuNode& node) {
    auto checked = bool_member(c.args, "checked");
    if (!checked) return c.fail("set_checked needs `checked`"), false;
    if (node.kind != MenuKind::check) return c.fail("only a Check item is checked"), false;
    node.checked = *checked;
    c.null();
    return true;
}

void set_icon(PluginCall& c) {
    auto node = target(c);
    if (!node) return c.fail(node.error().message());
    if ((*node)->kind != MenuKind::icon) return c.fail(std::string("only an Icon item has an icon"));
    auto icon = icon_arg(c.parts.resources, json::find_member(c.args, "icon"));
    if (!icon) return c.fail(icon.error().message());
    {
        std::lock_guard lock(c.parts.resources.lock());
        (*node)->icon = std::move(*icon);
    }
    refresh_native(c);
    c.null();
}

// ---- trays --------------------------------------------------------------------

void apply_icon(TrayView& view, std::optional<Image> icon) {
    view.icon_rgba = icon ? std::move(icon->rgba) : std::vector<std::uint8_t>{};
    view.icon_width = icon ? icon->width : 0;
    view.icon_height = icon ? icon->height : 0;
}

Result<std::shared_ptr<MenuNode>> tray_menu_arg(ShellResources& resources, const json::Value* value) {
    if (!value || value->is_null()) return std::shared_ptr<MenuNode>{};
    auto node = item_ref(resources, *value);
    if (!node) return node;
    if (!holds_items(**node)) return fail(std::string("a tray's menu is a Menu or a Submenu"));
    return node;
}

void tray_new(PluginCall& c) {
    if (!c.parts.native) return c.fail(no_window(c.name));
    const json::Value& options = options_of(c.args);
    Tray tray;
    tray.view.id = text_member(options, "id").value_or("");
    tray.view.tooltip = text_member(options, "tooltip");
    tray.view.title = text_member(options, "title");
    tray.view.menu_on_left_click = bool_member(options, "showMenuOnLeftClick")
                                       .value_or(bool_member(options, "menuOnLeftClick").value_or(true));
    tray.temp_dir_path = text_member(options, "tempDirPath");
    tray.icon_as_template = bool_member(options, "iconAsTemplate").value_or(false);
    auto icon = icon_arg(c.parts.resources, json::find_member(options, "icon"));
    if (!icon) return c.fail(icon.error().message());
    apply_icon(tray.view, std::move(*icon));
    auto menu = tray_menu_arg(c.parts.resources, json::find_member(options, "menu"));
    if (!menu) return c.fail(menu.error().message());
    tray.menu = std::move(*menu);
    std::string id;
    auto rid = c.parts.resources.add_tray(std::move(tray));
    if (!rid) return c.fail(rid.error().message());
    {
        std::lock_guard lock(c.parts.resources.lock());
        id = (*c.parts.resources.tray(*rid))->view.id;
    }
    refresh_native(c);
    c.answer(json::Value(json::Array{json::Value(*rid), json::Value(id)}));
}

// A change to one tray (under the table's lock), then the tray shown anew.
template <class Fn>
Handler on_tray(Fn fn) {
    return [fn](PluginCall& c) {
        auto rid = rid_arg(c.args);
        if (!rid) return c.fail(rid.error().message());
        {
            std::lock_guard lock(c.parts.resources.lock());
            auto tray = c.parts.resources.tray(*rid);
            if (!tray) return c.fail(tray.error().message());
            if (auto failed = fn(c, **tray)) return c.fail(*failed);
        }
        refresh_native(c);
        c.null();
    };
}

std::optional<std::string> optional_text(const json::Value& args, std::string_view name, std::optional<std::string>& into) {
    const json::Value* value = json::find_member(args, name);
    if (value && !value->is_null() && !value->get<std::string>()) return fmt::format("`{}` is a text or null", name);
    into = value && value->get<std::string>() ? std::optional<std::string>(*value->get<std::string>()) : std::nullopt;
    return std::nullopt;
}

std::optional<std::string> required_flag(const json::Value& args, std::string_view name, bool& into) {
    auto value = bool_member(args, name);
    if (!value) return fmt::format("needs `{}` true or false", name);
    into = *value;
    return std::nullopt;
}

void tray_remove(PluginCall& c, const std::optional<std::string>& id) {
    if (id && c.parts.native) c.parts.native->remove_tray(*id);
}

}  // namespace

void add_object_handlers(HandlerTable& t) {
    t["plugin:image|new"] = image_new;
    t["plugin:image|from_bytes"] = image_from_bytes;
    t["plugin:image|from_path"] = image_from_file;
    t["plugin:image|rgba"] = with_image([](PluginCall& c, const Image& image) {
        json::Array bytes;
        bytes.reserve(image.rgba.size());
        for (std::uint8_t b : image.rgba) bytes.emplace_back(static_cast<std::uint64_t>(b));
        c.answer(json::Value(std::move(bytes)));
    });
    t["plugin:image|size"] = with_image([](PluginCall& c, const Image& image) {
        c.answer(object({{"width", json::Value(image.width)}, {"height", json::Value(image.height)}}));
    });

    t["plugin:menu|new"] = menu_new;
    t["plugin:menu|append"] = [](PluginCall& c) { insert_items(c, std::nullopt); };
    t["plugin:menu|prepend"] = [](PluginCall& c) { insert_items(c, 0); };
    t["plugin:menu|insert"] = menu_insert;
    t["plugin:menu|remove"] = menu_remove;
    t["plugin:menu|remove_at"] = menu_remove_at;
    t["plugin:menu|items"] = menu_items;
    t["plugin:menu|get"] = menu_get;
    t["plugin:menu|popup"] = menu_popup;
    t["plugin:menu|create_default"] = menu_create_default;
    // On this system the app's menu is the menu bar of its one window.
    t["plugin:menu|set_as_app_menu"] = set_bar;
    t["plugin:menu|set_as_window_menu"] = set_bar;
    t["plugin:menu|text"] = on_item(answer_text);
    t["plugin:menu|set_text"] = on_item(set_text, true);
    t["plugin:menu|is_enabled"] = on_item([](PluginCall& c, MenuNode& n) { return c.answer(json::Value(n.enabled)), true; });
    t["plugin:menu|set_enabled"] = on_item(set_enabled, true);
    t["plugin:menu|set_accelerator"] = on_item(set_accelerator, true);
    // Menus of the macOS application object: nothing to set on this system.
    t["plugin:menu|set_as_windows_menu_for_nsapp"] = on_item([](PluginCall& c, MenuNode&) { return c.null(), true; });
    t["plugin:menu|set_as_help_menu_for_nsapp"] = on_item([](PluginCall& c, MenuNode&) { return c.null(), true; });
    t["plugin:menu|is_checked"] = on_item([](PluginCall& c, MenuNode& n) { return c.answer(json::Value(n.checked)), true; });
    t["plugin:menu|set_checked"] = on_item(set_checked, true);
    t["plugin:menu|set_icon"] = set_icon;

    t["plugin:tray|new"] = tray_new;
    t["plugin:tray|get_by_id"] = [](PluginCall& c) {
        auto id = text_member(c.args, "id");
        if (!id) return c.fail("get_by_id needs an `id` text");
        auto rid = c.parts.resources.tray_by_id(*id);
        c.answer(rid ? json::Value(*rid) : json::Value());
    };
    t["plugin:tray|remove_by_id"] = [](PluginCall& c) {
        auto id = text_member(c.args, "id");
        if (!id) return c.fail("remove_by_id needs an `id` text");
        tray_remove(c, c.parts.resources.remove_tray_by_id(*id));
        c.null();
    };
    t["plugin:tray|set_icon"] = on_tray([](PluginCall& c, Tray& tray) -> std::optional<std::string> {
        auto icon = icon_arg(c.parts.resources, json::find_member(c.args, "icon"));
        if (!icon) return icon.error().message();
        apply_icon(tray.view, std::move(*icon));
        return std::nullopt;
    });
    t["plugin:tray|set_menu"] = on_tray([](PluginCall& c, Tray& tray) -> std::optional<std::string> {
        auto menu = tray_menu_arg(c.parts.resources, json::find_member(c.args, "menu"));
        if (!menu) return menu.error().message();
        tray.menu = std::move(*menu);
        return std::nullopt;
    });
    t["plugin:tray|set_tooltip"] = on_tray([](PluginCall& c, Tray& tray) { return optional_text(c.args, "tooltip", tray.view.tooltip); });
    t["plugin:tray|set_title"] = on_tray([](PluginCall& c, Tray& tray) { return optional_text(c.args, "title", tray.view.title); });
    t["plugin:tray|set_visible"] = on_tray([](PluginCall& c, Tray& tray) { return required_flag(c.args, "visible", tray.view.visible); });
    t["plugin:tray|set_temp_dir_path"] = on_tray([](PluginCall& c, Tray& tray) { return optional_text(c.args, "path", tray.temp_dir_path); });
    t["plugin:tray|set_icon_as_template"] =
        on_tray([](PluginCall& c, Tray& tray) { return required_flag(c.args, "asTemplate", tray.icon_as_template); });
    t["plugin:tray|set_show_menu_on_left_click"] =
        on_tray([](PluginCall& c, Tray& tray) { return required_flag(c.args, "onLeft", tray.view.menu_on_left_click); });

    t["plugin:resources|close"] = [](PluginCall& c) {
        auto rid = rid_arg(c.args);
        if (!rid) return c.fail(rid.error().message());
        auto closed = c.parts.resources.close(*rid);
        if (!closed) return c.fail(closed.error().message());
        tray_remove(c, *closed);
        c.null();
    };
}

}  // namespace vesk::app

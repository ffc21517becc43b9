// The shell's window, event, message-box, image, menu and tray commands
// through the bridge: answered from a window whose facts the test sets, and
// without one, as in the development host.
#include <gtest/gtest.h>

#include "app/shell/grants.hpp"
#include "app/shell/plugin_commands.hpp"
#include "app/shell/tests/bridge_fixture.hpp"

namespace vesk::app {
namespace {

struct Case {
    const char* message;
    const char* answer;
};

// A 2 x 1 PNG: one opaque red pixel, one half-transparent blue one.
constexpr const char* png_bytes =
    "[137,80,78,71,13,10,26,10,0,0,0,13,73,72,68,82,0,0,0,2,0,0,0,1,8,6,0,0,0,244,34,127,138,0,0,0,14,73,68,65,84,"
    "120,156,99,248,207,192,0,66,13,0,15,122,3,126,119,233,127,151,0,0,0,0,73,69,78,68,174,66,96,130]";

TEST(ShellCommands, EveryGrantedCommandIsAnsweredByTheShell) {
    for (const auto& [name, grants] : allowed_commands()) EXPECT_TRUE(plugin_command_offered(name)) << name;
}

TEST_F(Bridge, TheWindowsLiveStateComesFromTheWindow) {
    with_window();
    WindowFacts& f = *native_.facts;
    f.inner_position = {110, 220};
    f.outer_position = {100, 190};
    f.inner_size = {2400, 1600};
    f.outer_size = {2420, 1640};
    f.scale_factor = 2.0;
    f.maximized = true;
    f.focused = true;
    f.visible = true;
    f.dark = true;
    f.webview_position = {0, 48};
    f.webview_size = {2400, 1552};
    MonitorFacts left{"DP-1", {0, 0}, {1920, 1080}, {0, 32}, {1920, 1048}, 1.0};
    MonitorFacts right{"", {1920, 0}, {3840, 2160}, {1920, 0}, {3840, 2160}, 2.0};
    native_.monitor_list = {{left, right}, 0, 1};
    native_.cursor = PixelPoint{-5, 7};
    const std::string right_json =
        R"({"name":null,"position":{"x":1920,"y":0},"scaleFactor":2.0,"size":{"height":2160,"width":3840},)"
        R"("workArea":{"position":{"x":1920,"y":0},"size":{"height":2160,"width":3840}}})";
    const std::string left_json =
        R"({"name":"DP-1","position":{"x":0,"y":0},"scaleFactor":1.0,"size":{"height":1080,"width":1920},)"
        R"("workArea":{"position":{"x":0,"y":32},"size":{"height":1048,"width":1920}}})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"cmd":"plugin:window|scale_factor"})", R"({"ok":2.0})"},
        {R"({"cmd":"plugin:window|inner_position"})", R"({"ok":{"x":110,"y":220}})"},
        {R"({"cmd":"plugin:window|outer_position"})", R"({"ok":{"x":100,"y":190}})"},
        {R"({"cmd":"plugin:window|inner_size"})", R"({"ok":{"height":1600,"width":2400}})"},
        {R"({"cmd":"plugin:window|outer_size"})", R"({"ok":{"height":1640,"width":2420}})"},
        {R"({"cmd":"plugin:window|is_fullscreen"})", R"({"ok":false})"},
        {R"({"cmd":"plugin:window|is_minimized"})", R"({"ok":false})"},
        {R"({"cmd":"plugin:window|is_maximized"})", R"({"ok":true})"},
        {R"({"cmd":"plugin:window|is_focused"})", R"({"ok":true})"},
        {R"({"cmd":"plugin:window|is_visible"})", R"({"ok":true})"},
        {R"({"cmd":"plugin:window|theme"})", R"({"ok":"dark"})"},
        {R"({"cmd":"plugin:webview|webview_position"})", R"({"ok":{"x":0,"y":48}})"},
        {R"({"cmd":"plugin:webview|webview_size"})", R"({"ok":{"height":1552,"width":2400}})"},
        {R"({"cmd":"plugin:window|current_monitor"})", R"({"ok":)" + right_json + "}"},
        {R"({"cmd":"plugin:window|primary_monitor"})", R"({"ok":)" + left_json + "}"},
        {R"({"cmd":"plugin:window|available_monitors"})", R"({"ok":[)" + left_json + "," + right_json + "]}"},
        {R"({"cmd":"plugin:window|monitor_from_point","args":{"x":2000.5,"y":10}})", R"({"ok":)" + right_json + "}"},
        {R"({"cmd":"plugin:window|monitor_from_point","args":{"x":-1,"y":10}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:window|monitor_from_point","args":{"x":1}})",
         R"({"err":"monitor_from_point needs `x` and `y`"})"},
        {R"({"cmd":"plugin:window|cursor_position"})", R"({"ok":{"x":-5,"y":7}})"},
        {R"({"cmd":"plugin:window|internal_toggle_maximize"})", R"({"ok":null})"},
        {R"({"cmd":"plugin:webview|internal_toggle_devtools"})", R"({"err":"this build has no developer tools"})"},
    };
    // (Members come out in name order.)
    for (const auto& [message, answer] : cases) EXPECT_EQ(call(message), answer) << message;
    EXPECT_EQ(native_.maximize_toggles, 1);

    native_.monitor_list = {};
    native_.cursor.reset();
    native_.facts.reset();  // the window was closed
    EXPECT_EQ(call(R"({"cmd":"plugin:window|current_monitor"})"), R"({"ok":null})");
    EXPECT_EQ(call(R"({"cmd":"plugin:window|available_monitors"})"), R"({"ok":[]})");
    EXPECT_EQ(call(R"({"cmd":"plugin:window|cursor_position"})"),
              R"({"err":"the system does not tell where the pointer is"})");
    EXPECT_EQ(call(R"({"cmd":"plugin:window|is_focused"})"), R"({"err":"the window is closed"})");
}

// The development host has no window: what needs one says so, by name;
// what does not (events, images, menus as data) works as in the window.
TEST_F(Bridge, WithoutAWindowTheWindowsCommandsSaySo) {
    for (const char* command :
         {"plugin:window|scale_factor", "plugin:window|inner_size", "plugin:window|is_maximized",
          "plugin:window|is_focused", "plugin:window|current_monitor", "plugin:window|available_monitors",
          "plugin:window|cursor_position", "plugin:window|internal_toggle_maximize", "plugin:webview|webview_size",
          "plugin:webview|internal_toggle_devtools", "plugin:tray|new"}) {
        EXPECT_EQ(call(std::string(R"({"cmd":")") + command + R"("})"),
                  std::string(R"({"err":"Command )") + command +
                      R"( needs a desktop window; the development host has none"})");
    }
    EXPECT_EQ(call(R"({"cmd":"plugin:dialog|message","args":{"message":"Sure?"}})"),
              R"({"err":"Command plugin:dialog|message needs a desktop window; the development host has none"})");
    EXPECT_EQ(call(R"({"cmd":"plugin:menu|new","args":{"kind":"Menu","options":{"id":"m"}}})"), R"({"ok":[1,"m"]})");
    EXPECT_EQ(call(R"({"cmd":"plugin:menu|popup","args":{"rid":1,"kind":"Menu"}})"),
              R"({"err":"Command plugin:menu|popup needs a desktop window; the development host has none"})");
    EXPECT_EQ(call(R"({"cmd":"plugin:event|listen","args":{"event":"window:focus"}})"), R"({"ok":1})");
}

TEST_F(Bridge, FileListsGoThroughTheWindowsClipboard) {
    // Without a window the host's own clipboard holds them (the development
    // host keeps one for its page).
    const Case without[] = {
        {R"({"cmd":"plugin:clipboard|has_files"})", R"({"ok":false})"},
        {R"({"cmd":"plugin:clipboard|read_files"})", R"({"ok":[]})"},
        {R"({"cmd":"plugin:clipboard|write_files","args":{"paths":["/a"]}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:clipboard|has_files"})", R"({"ok":true})"},
        {R"({"cmd":"plugin:clipboard|read_files"})", R"({"ok":["/a"]})"},
    };
    for (const Case& c : without) EXPECT_EQ(call(c.message), c.answer) << c.message;
    with_window();
    const Case with[] = {
        {R"({"cmd":"plugin:clipboard|write_files","args":{"paths":"/a"}})",
         R"({"err":"write_files needs a `paths` list of texts"})"},
        {R"({"cmd":"plugin:clipboard|write_files","args":{"paths":["/a/b c","/d"]}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:clipboard|has_files"})", R"({"ok":true})"},
        {R"({"cmd":"plugin:clipboard|read_files"})", R"({"ok":["/a/b c","/d"]})"},
    };
    for (const Case& c : with) EXPECT_EQ(call(c.message), c.answer) << c.message;
}

TEST_F(Bridge, EventsFromThePageReachThePage) {
    const Case cases[] = {
        {R"({"cmd":"plugin:event|listen","args":{"event":"vesk:output","target":{"kind":"Any"}}})", R"({"ok":1})"},
        {R"({"cmd":"plugin:event|listen","args":{"event":"window:resize"}})", R"({"ok":2})"},
        {R"({"cmd":"plugin:event|listen","args":{"event":"bad name"}})",
         R"({"err":"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."})"},
        {R"({"cmd":"plugin:event|listen","args":{}})",
         R"({"err":"Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."})"},
        {R"({"cmd":"plugin:event|unlisten","args":{"event":"vesk:output","eventId":1}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:event|unlisten","args":{"event":"vesk:output"}})",
         R"({"err":"unlisten needs an `eventId` number"})"},
        {R"({"cmd":"plugin:event|emit","args":{"event":"page:one","payload":{"n":1}}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:event|emit","args":{"event":"page:bare"}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:event|emit_to","args":{"target":"main","event":"page:two","payload":2}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:event|emit_to","args":{"target":{"kind":"WebviewWindow","label":"main"},"event":"page:three"}})",
         R"({"ok":null})"},
        {R"({"cmd":"plugin:event|emit_to","args":{"target":"other","event":"page:lost"}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:event|emit_to","args":{"target":{"kind":"Window","label":"x"},"event":"page:lost"}})",
         R"({"ok":null})"},
        {R"({"cmd":"plugin:event|emit_to","args":{"target":{"kind":"Any"},"event":"page:four"}})", R"({"ok":null})"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.message), c.answer) << c.message;
    EXPECT_EQ(page_events(), R"([{"event":"page:one","payload":{"n":1}},{"event":"page:bare","payload":null},)"
                             R"({"event":"page:two","payload":2},{"event":"page:three","payload":null},)"
                             R"({"event":"page:four","payload":null}])");
}

TEST_F(Bridge, MessageBoxesAnswerWithTheChosenButton) {
    with_window();
    EXPECT_EQ(call(R"({"cmd":"plugin:dialog|message","args":{"message":"Saved","title":"Vesk"}})"), R"({"ok":"Ok"})");
    native_.message_answer = "Keep";
    EXPECT_EQ(call(R"({"cmd":"plugin:dialog|message","args":{"message":"Drop it?","kind":"warning",)"
                   R"("buttons":{"OkCancelCustom":["Drop","Keep"]}}})"),
              R"({"ok":"Keep"})");
    EXPECT_EQ(call(R"({"cmd":"plugin:dialog|message","args":{"message":"x","buttons":"YesNoCancel","kind":"error"}})"),
              R"({"ok":"Keep"})");
    EXPECT_EQ(call(R"({"cmd":"plugin:dialog|message","args":{"message":"x","cancelButtonLabel":"No way"}})"),
              R"({"ok":"Keep"})");
    const Case refused[] = {
        {R"({"cmd":"plugin:dialog|message","args":{}})", R"({"err":"message needs a `message` text"})"},
        {R"({"cmd":"plugin:dialog|message","args":{"message":"x","kind":"fatal"}})",
         R"x({"err":"unknown message kind fatal (info, warning or error)"})x"},
        {R"({"cmd":"plugin:dialog|message","args":{"message":"x","buttons":"Maybe"}})",
         R"x({"err":"unknown buttons Maybe (Ok, OkCancel, YesNo or YesNoCancel)"})x"},
    };
    for (const Case& c : refused) EXPECT_EQ(call(c.message), c.answer) << c.message;
    ASSERT_EQ(native_.messages.size(), 4u);
    EXPECT_EQ(native_.messages[0].title, "Vesk");
    EXPECT_EQ(native_.messages[0].buttons, MessageRequest::Buttons::ok);
    EXPECT_EQ(native_.messages[1].kind, MessageRequest::Kind::warning);
    EXPECT_EQ(native_.messages[1].buttons, MessageRequest::Buttons::ok_cancel);
    EXPECT_EQ(native_.messages[1].ok_label, "Drop");
    EXPECT_EQ(native_.messages[1].cancel_label, "Keep");
    EXPECT_EQ(native_.messages[2].buttons, MessageRequest::Buttons::yes_no_cancel);
    EXPECT_EQ(native_.messages[2].kind, MessageRequest::Kind::error);
    EXPECT_EQ(native_.messages[3].buttons, MessageRequest::Buttons::ok_cancel);
}

TEST_F(Bridge, ImagesAreMadeReadAndClosed) {
    auto missing = std::string(R"({"err":"cannot read the image /nonexistent/x.png: Failed to open file)");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"cmd":"plugin:image|new","args":{"rgba":[1,2,3,4,5,6,7,8],"width":2,"height":1}})", R"({"ok":1})"},
        {R"({"cmd":"plugin:image|size","args":{"rid":1}})", R"({"ok":{"height":1,"width":2}})"},
        {R"({"cmd":"plugin:image|rgba","args":{"rid":1}})", R"({"ok":[1,2,3,4,5,6,7,8]})"},
        {R"({"cmd":"plugin:image|new","args":{"rgba":[1,2,3],"width":2,"height":1}})",
         R"({"err":"an image of 2 x 1 needs 8 RGBA bytes, not 3"})"},
        {R"({"cmd":"plugin:image|new","args":{"rgba":[300],"width":1,"height":1}})",
         R"({"err":"new needs `rgba` bytes, a `width` and a `height`"})"},
        {std::string(R"({"cmd":"plugin:image|from_bytes","args":{"bytes":)") + png_bytes + "}}", R"({"ok":2})"},
        {R"({"cmd":"plugin:image|size","args":{"rid":2}})", R"({"ok":{"height":1,"width":2}})"},
        {R"({"cmd":"plugin:image|rgba","args":{"rid":2}})", R"({"ok":[255,0,0,255,0,0,255,128]})"},
        {R"({"cmd":"plugin:image|from_bytes","args":{"bytes":[1,2,3]}})", ""},  // the loader's own words
        {R"({"cmd":"plugin:resources|close","args":{"rid":1}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:image|size","args":{"rid":1}})", R"({"err":"resource id 1 is invalid"})"},
        {R"({"cmd":"plugin:resources|close","args":{"rid":1}})", R"({"err":"resource id 1 is invalid"})"},
        {R"({"cmd":"plugin:image|from_path","args":{"path":"/nonexistent/x.png"}})", missing},
    };
    for (const auto& [message, answer] : cases) {
        auto got = call(message);
        if (answer.empty()) EXPECT_TRUE(got.starts_with(R"({"err":"cannot read the image: )")) << got;
        else EXPECT_TRUE(got.starts_with(answer)) << message << " -> " << got;
    }
}

TEST_F(Bridge, MenusAreBuiltChangedShownAndReportTheChosenItem) {
    with_window();
    const Case build[] = {
        {R"({"cmd":"plugin:menu|new","args":{"kind":"MenuItem","options":{"id":"open","text":"Open","accelerator":"CmdOrCtrl+O"}}})",
         R"({"ok":[1,"open"]})"},
        {R"({"cmd":"plugin:menu|new","args":{"kind":"Check","options":{"id":"wrap","text":"Wrap","checked":false}}})",
         R"({"ok":[2,"wrap"]})"},
        {R"({"cmd":"plugin:menu|new","args":{"kind":"Predefined","options":{"item":"Separator"}}})", R"({"ok":[3,"1"]})"},
        {R"({"cmd":"plugin:menu|new","args":{"kind":"Predefined","options":{"item":{"About":null}}}})", R"({"ok":[4,"2"]})"},
        {R"({"cmd":"plugin:menu|new","args":{"kind":"Predefined","options":{"item":"Teleport"}}})",
         R"({"err":"unknown predefined menu item Teleport"})"},
        {R"({"cmd":"plugin:menu|new","args":{"kind":"Submenu","options":{"id":"file","text":"File","items":[[1,"MenuItem"],[3,"Predefined"]]}}})",
         R"({"ok":[5,"file"]})"},
        {R"({"cmd":"plugin:menu|new","args":{"kind":"Menu","options":{"id":"bar","items":[[5,"Submenu"]]}}})",
         R"({"ok":[6,"bar"]})"},
        {R"({"cmd":"plugin:menu|new","args":{"kind":"MenuItem","options":{"items":[]}}})",
         R"({"err":"a MenuItem holds no items"})"},
        {R"({"cmd":"plugin:menu|append","args":{"rid":5,"kind":"Submenu","items":[[2,"Check"]]}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:menu|prepend","args":{"rid":5,"kind":"Submenu","items":[[4,"Predefined"]]}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:menu|append","args":{"rid":5,"kind":"Submenu","items":[[1,"Check"]]}})",
         R"({"err":"resource id 1 is a MenuItem, not a Check"})"},
        {R"({"cmd":"plugin:menu|append","args":{"rid":1,"kind":"MenuItem","items":[[2,"Check"]]}})",
         R"({"err":"a MenuItem holds no items"})"},
        {R"({"cmd":"plugin:menu|append","args":{"rid":5,"kind":"Submenu","items":[[6,"Menu"]]}})",
         R"({"err":"a menu cannot be an item of another menu"})"},
        {R"({"cmd":"plugin:menu|items","args":{"rid":5,"kind":"Submenu"}})",
         R"({"ok":[[4,"2","Predefined"],[1,"open","MenuItem"],[3,"1","Predefined"],[2,"wrap","Check"]]})"},
        {R"({"cmd":"plugin:menu|get","args":{"rid":5,"kind":"Submenu","id":"wrap"}})", R"({"ok":[2,"wrap","Check"]})"},
        {R"({"cmd":"plugin:menu|get","args":{"rid":5,"kind":"Submenu","id":"nope"}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:menu|remove_at","args":{"rid":5,"kind":"Submenu","position":0}})", R"({"ok":[4,"2","Predefined"]})"},
        {R"({"cmd":"plugin:menu|remove_at","args":{"rid":5,"kind":"Submenu","position":9}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:menu|remove","args":{"rid":5,"kind":"Submenu","item":[3,"Predefined"]}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:menu|remove","args":{"rid":5,"kind":"Submenu","item":[3,"Predefined"]}})",
         R"({"err":"the item 1 is not in this menu"})"},
        {R"({"cmd":"plugin:menu|insert","args":{"rid":5,"kind":"Submenu","items":[[3,"Predefined"]],"position":1}})",
         R"({"ok":null})"},
        {R"({"cmd":"plugin:menu|text","args":{"rid":1,"kind":"MenuItem"}})", R"({"ok":"Open"})"},
        {R"({"cmd":"plugin:menu|set_text","args":{"rid":1,"kind":"MenuItem","text":"Open…"}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:menu|set_enabled","args":{"rid":1,"kind":"MenuItem","enabled":false}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:menu|is_enabled","args":{"rid":1,"kind":"MenuItem"}})", R"({"ok":false})"},
        {R"({"cmd":"plugin:menu|set_accelerator","args":{"rid":1,"kind":"MenuItem","accelerator":null}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:menu|set_checked","args":{"rid":1,"kind":"MenuItem","checked":true}})",
         R"({"err":"only a Check item is checked"})"},
        {R"({"cmd":"plugin:menu|is_checked","args":{"rid":2,"kind":"Check"}})", R"({"ok":false})"},
        {R"({"cmd":"plugin:menu|set_as_help_menu_for_nsapp","args":{"rid":5,"kind":"Submenu"}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:menu|set_as_window_menu","args":{"rid":5,"kind":"Submenu"}})",
         R"({"err":"only a Menu can be the window's menu"})"},
        {R"({"cmd":"plugin:menu|set_as_window_menu","args":{"rid":6,"kind":"Menu"}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:menu|create_default"})", R"({"ok":[27,"23"]})"},
        {R"({"cmd":"plugin:menu|set_as_app_menu","args":{"rid":27}})", R"({"ok":[6,"bar"]})"},
        {R"({"cmd":"plugin:menu|set_as_window_menu","args":{"rid":6,"kind":"Menu"}})", R"({"ok":[27,"23"]})"},
        {R"({"cmd":"plugin:menu|popup","args":{"rid":5,"kind":"Submenu","at":{"Physical":{"x":10,"y":20}}}})",
         R"({"ok":null})"},
        {R"({"cmd":"plugin:menu|text","args":{"rid":99}})", R"({"err":"resource id 99 is invalid"})"},
    };
    for (const Case& c : build) EXPECT_EQ(call(c.message), c.answer) << c.message;

    // The window's menu bar follows the changes: File holds Open…, the separator, Wrap.
    ASSERT_TRUE(native_.window_menu);
    ASSERT_EQ(native_.window_menu->size(), 1u);
    const MenuEntry& file = native_.window_menu->front();
    EXPECT_EQ(file.kind, MenuEntry::Kind::submenu);
    EXPECT_EQ(file.text, "File");
    ASSERT_EQ(file.children.size(), 3u);
    EXPECT_EQ(file.children[0].text, "Open…");
    EXPECT_FALSE(file.children[0].enabled);
    EXPECT_EQ(file.children[0].accelerator, std::nullopt);
    EXPECT_EQ(file.children[1].kind, MenuEntry::Kind::separator);
    EXPECT_EQ(file.children[2].kind, MenuEntry::Kind::check);
    ASSERT_EQ(native_.popups.size(), 1u);
    EXPECT_EQ(native_.popups[0].size(), 3u);
    ASSERT_TRUE(native_.popup_at);
    EXPECT_EQ(native_.popup_at->x, 10);

    // Choosing Wrap checks it; the page hears which entry was chosen. A
    // closed item still held by a menu stays in it, under a new number.
    bridge_->menu_item_chosen("wrap");
    bridge_->menu_item_chosen("open");
    EXPECT_EQ(call(R"({"cmd":"plugin:menu|is_checked","args":{"rid":2,"kind":"Check"}})"), R"({"ok":true})");
    EXPECT_EQ(native_.window_menu->front().children[2].checked, false);  // shown anew on the next change
    EXPECT_EQ(call(R"({"cmd":"plugin:resources|close","args":{"rid":2}})"), R"({"ok":null})");
    EXPECT_EQ(call(R"({"cmd":"plugin:menu|get","args":{"rid":5,"kind":"Submenu","id":"wrap"}})"),
              R"({"ok":[28,"wrap","Check"]})");
    EXPECT_EQ(page_events(), R"([{"event":"menu:activated","payload":{"id":"wrap"}},)"
                             R"({"event":"menu:activated","payload":{"id":"open"}}])");
}

TEST_F(Bridge, TrayIconsAreShownChangedAndRemoved) {
    with_window();
    const Case cases[] = {
        {R"({"cmd":"plugin:image|new","args":{"rgba":[9,9,9,255],"width":1,"height":1}})", R"({"ok":1})"},
        {R"({"cmd":"plugin:menu|new","args":{"kind":"Menu","options":{"id":"tm"}}})", R"({"ok":[2,"tm"]})"},
        {R"({"cmd":"plugin:tray|new","args":{"options":{"id":"main-tray","icon":1,"tooltip":"Vesk","menu":[2,"Menu"],"showMenuOnLeftClick":false}}})",
         R"({"ok":[3,"main-tray"]})"},
        {R"({"cmd":"plugin:tray|new","args":{"options":{"id":"main-tray"}}})",
         R"({"err":"a tray icon with the id main-tray exists already"})"},
        {R"({"cmd":"plugin:tray|new","args":{"options":{"icon":77}}})", R"({"err":"resource id 77 is invalid"})"},
        {R"({"cmd":"plugin:tray|get_by_id","args":{"id":"main-tray"}})", R"({"ok":3})"},
        {R"({"cmd":"plugin:tray|get_by_id","args":{"id":"other"}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:tray|set_tooltip","args":{"rid":3,"tooltip":"Vesk: 2 sessions"}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:tray|set_title","args":{"rid":3,"title":7}})", R"({"err":"`title` is a text or null"})"},
        {R"({"cmd":"plugin:tray|set_visible","args":{"rid":3}})", R"({"err":"needs `visible` true or false"})"},
        {R"({"cmd":"plugin:tray|set_temp_dir_path","args":{"rid":3,"path":"/tmp/icons"}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:tray|set_icon_as_template","args":{"rid":3,"asTemplate":true}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:tray|set_show_menu_on_left_click","args":{"rid":3,"onLeft":true}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:menu|new","args":{"kind":"MenuItem","options":{"id":"quit","text":"Quit"}}})",
         R"({"ok":[4,"quit"]})"},
        {R"({"cmd":"plugin:menu|append","args":{"rid":2,"kind":"Menu","items":[[4,"MenuItem"]]}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:tray|set_visible","args":{"rid":9,"visible":false}})", R"({"err":"resource id 9 is invalid"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.message), c.answer) << c.message;
    ASSERT_EQ(native_.trays.count("main-tray"), 1u);
    const TrayView& shown = native_.trays["main-tray"];
    EXPECT_EQ(shown.tooltip, "Vesk: 2 sessions");
    EXPECT_EQ(shown.icon_rgba, (std::vector<std::uint8_t>{9, 9, 9, 255}));
    EXPECT_TRUE(shown.menu_on_left_click);
    ASSERT_TRUE(shown.menu);
    ASSERT_EQ(shown.menu->size(), 1u);  // the item appended to its menu afterwards
    EXPECT_EQ(shown.menu->front().id, "quit");

    EXPECT_EQ(call(R"({"cmd":"plugin:tray|set_menu","args":{"rid":3,"menu":null}})"), R"({"ok":null})");
    EXPECT_FALSE(native_.trays["main-tray"].menu);
    EXPECT_EQ(call(R"({"cmd":"plugin:tray|remove_by_id","args":{"id":"main-tray"}})"), R"({"ok":null})");
    EXPECT_EQ(native_.trays.count("main-tray"), 0u);
    EXPECT_EQ(call(R"({"cmd":"plugin:tray|new","args":{"options":{"id":"again"}}})"), R"({"ok":[5,"again"]})");
    EXPECT_EQ(call(R"({"cmd":"plugin:resources|close","args":{"rid":5}})"), R"({"ok":null})");
    EXPECT_TRUE(native_.trays.empty());
}

}  // namespace
}  // namespace vesk::app

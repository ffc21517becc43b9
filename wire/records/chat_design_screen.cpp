// Field table of the chat design screen.

#include "wire/records/chat_design_screen.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(ChatDesignScreen, "ChatDesignScreen",
                   field<&ChatDesignScreen::name>("name"),
                   field<&ChatDesignScreen::html>("html"));

VESK_WIRE_DEFINE(vesk::wire::ChatDesignScreen);

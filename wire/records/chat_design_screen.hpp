#pragma once
// One screen of a chat's design: a named HTML text.

#include <string>

#include "wire/codec.hpp"

namespace vesk::wire {

struct ChatDesignScreen {
    std::string name;
    std::string html;

    bool operator==(const ChatDesignScreen&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::ChatDesignScreen);

#pragma once
// The frame readers always in two passes (check the whole text, then read
// the body), as every frame was read before the one-pass reader: the
// reference the tests and fuzz targets hold parse_server_message and
// parse_client_message to. Internal to wire/.

#include <expected>
#include <string_view>

#include "wire/client_message.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire::detail {

std::expected<ServerMessage, ServerMessageError> parse_server_message_in_two_passes(std::string_view text);
std::expected<ClientMessage, ClientMessageError> parse_client_message_in_two_passes(std::string_view text);

}  // namespace vesk::wire::detail

#pragma once
// What the page hands the chat commands beyond the wire's own records: a
// pasted file as base64 text, and the check that turns a message's pasted
// files into the bytes the request carries.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "wire/codec.hpp"
#include "wire/records/chat_inputs.hpp"

namespace vesk::app {

struct PastedFileArg {
    std::string name;
    std::string data_base64;
    bool operator==(const PastedFileArg&) const = default;
};

inline constexpr std::size_t max_pasted_files = 16;
inline constexpr std::size_t max_pasted_file_mib = 10;
inline constexpr std::size_t max_pasted_message_mib = 32;

// The files in page order, decoded; the first fault ends the check (its
// text is the command's error). Nothing is decoded past the count check.
std::expected<std::vector<wire::ChatFileUploadInput>, std::string> validate_chat_pasted_files(
    const std::vector<PastedFileArg>& files);

}  // namespace vesk::app

VESK_WIRE_DECLARE(vesk::app::PastedFileArg);

#include "app/core/chat_inputs.hpp"

#include <fmt/format.h>

#include "wire/engine.hpp"
#include "wire/text.hpp"

using namespace vesk::wire;
using vesk::app::PastedFileArg;

VESK_WIRE_DESCRIBE(PastedFileArg, "ChatFileUploadInput",
                   field<&PastedFileArg::name>("name"),
                   field<&PastedFileArg::data_base64>("data_base64"));
VESK_WIRE_DEFINE(PastedFileArg);

namespace vesk::app {

std::expected<std::vector<wire::ChatFileUploadInput>, std::string> validate_chat_pasted_files(
    const std::vector<PastedFileArg>& files) {
    constexpr std::size_t mib = 1024 * 1024;
    if (files.size() > max_pasted_files) {
        return std::unexpected(fmt::format("a chat message can contain at most {} pasted files", max_pasted_files));
    }
    std::vector<wire::ChatFileUploadInput> out;
    out.reserve(files.size());
    std::size_t total = 0;
    for (const auto& file : files) {
        auto data = wire::base64_decode(file.data_base64);
        if (!data) return std::unexpected(fmt::format("invalid base64 for {}: {}", file.name, data.error()));
        if (data->data.size() > max_pasted_file_mib * mib) {
            return std::unexpected(fmt::format("{} exceeds the {} MiB pasted-file limit", file.name, max_pasted_file_mib));
        }
        total += data->data.size();
        if (total > max_pasted_message_mib * mib) {
            return std::unexpected(fmt::format("pasted files exceed the {} MiB per-message limit", max_pasted_message_mib));
        }
        out.push_back({file.name, std::move(*data)});
    }
    return out;
}

}  // namespace vesk::app

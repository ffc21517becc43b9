#include "daemon/updates/update_settings.hpp"

#include "wire/codec.hpp"
#include "wire/text.hpp"

namespace vesk::daemon::updates {
namespace {

constexpr std::string_view settings_kind = "remote_update_settings";
constexpr std::string_view token_kind = "remote_update_token";
constexpr std::string_view record_id = "node";

}  // namespace

wire::RemoteUpdateSettings without_token(wire::RemoteUpdateSettings settings) {
    if (settings.token) settings.token = std::string(stored_token_mark);
    return settings;
}

Result<wire::RemoteUpdateSettings> UpdateSettings::load() {
    VESK_TRY(auto text, store_.record(settings_kind, record_id));
    wire::RemoteUpdateSettings settings;
    if (text) {
        VESK_TRY(settings, wire::read_json<wire::RemoteUpdateSettings>(*text));
    }
    settings.token.reset();
    VESK_TRY(auto sealed_text, store_.record(token_kind, record_id));
    if (sealed_text) {
        auto sealed = wire::base64_decode(*sealed_text);
        if (!sealed) return fail("the stored update token is damaged");
        auto plain = box_.unseal(std::string_view(reinterpret_cast<const char*>(sealed->data.data()), sealed->data.size()));
        if (!plain) return fail("the stored update token does not open with this node's key");
        settings.token = std::move(*plain);
    }
    return settings;
}

Result<wire::RemoteUpdateSettings> UpdateSettings::shown() {
    VESK_TRY(auto settings, load());
    return without_token(std::move(settings));
}

Result<wire::RemoteUpdateSettings> UpdateSettings::save(wire::RemoteUpdateSettings settings) {
    auto token = std::move(settings.token);
    settings.token.reset();
    VESK_TRY_STATUS(store_.put_record(settings_kind, record_id, wire::to_json(settings)));
    if (!token || token->empty()) {
        VESK_TRY(auto dropped, store_.delete_record(token_kind, record_id));
        (void)dropped;
    } else if (*token != stored_token_mark) {
        auto sealed = box_.seal(*token);
        wire::Bytes bytes;
        bytes.data.assign(sealed.begin(), sealed.end());
        VESK_TRY_STATUS(store_.put_record(token_kind, record_id, wire::base64_encode(bytes)));
    }
    return shown();
}

}  // namespace vesk::daemon::updates

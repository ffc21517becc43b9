#include "daemon/providers/open_router_key.hpp"

#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "daemon/projects/files.hpp"
#include "util/files.hpp"

namespace vesk::daemon::providers {
namespace {

Result<std::optional<std::string>> read_stored_key(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::optional<std::string>();
    VESK_TRY(auto text, read_whole_file(file));
    toml::table parsed;
    try {
        parsed = toml::parse(text);
    } catch (const toml::parse_error& err) {
        return fail(fmt::format("reading {}: {}", file.string(), err.description()));
    }
    auto key = parsed["openrouter"]["api_key"].value<std::string>();
    if (key && key->empty()) key.reset();
    return key;
}

std::string private_config_text(const std::optional<std::string>& key) {
    toml::table root;
    if (key) root.insert("openrouter", toml::table{{"api_key", *key}});
    std::ostringstream out;
    out << "# Written by veskd: settings that hold secrets. Keep it private.\n" << root << "\n";
    return out.str();
}

}  // namespace

Result<std::unique_ptr<OpenRouterKey>> OpenRouterKey::open(Sources sources) {
    if (sources.config_key && sources.config_key->empty()) sources.config_key.reset();
    if (sources.environment_key && sources.environment_key->empty()) sources.environment_key.reset();
    std::unique_ptr<OpenRouterKey> key(new OpenRouterKey(std::move(sources)));
    VESK_TRY(key->stored_, read_stored_key(key->sources_.private_file));
    return key;
}

std::optional<std::string> OpenRouterKey::in_effect_locked() const {
    if (stored_) return stored_;
    if (sources_.config_key) return sources_.config_key;
    return sources_.environment_key;
}

std::optional<std::string> OpenRouterKey::key_in_effect() const {
    std::lock_guard lock(mutex_);
    return in_effect_locked();
}

wire::OpenRouterSettings OpenRouterKey::settings() const {
    std::lock_guard lock(mutex_);
    wire::OpenRouterSettings out;
    if (stored_ || sources_.config_key) {
        out.api_key_set = true;
        out.api_key_source = wire::ApiKeySource::Config;
    } else if (sources_.environment_key) {
        out.api_key_set = true;
        out.api_key_source = wire::ApiKeySource::Environment;
    }
    return out;
}

Result<wire::OpenRouterSettings> OpenRouterKey::set(const std::optional<std::string>& key) {
    std::optional<std::string> next;
    if (key && !key->empty()) next = key;
    std::function<void(const std::optional<std::string>&)> changed;
    std::optional<std::string> effect;
    {
        std::lock_guard lock(mutex_);
        VESK_TRY_STATUS(ensure_private_dir(sources_.private_file.parent_path()));
        VESK_TRY_STATUS(write_private_file(sources_.private_file, private_config_text(next)));
        stored_ = std::move(next);
        changed = changed_;
        effect = in_effect_locked();
    }
    if (changed) changed(effect);
    return settings();
}

void OpenRouterKey::on_change(std::function<void(const std::optional<std::string>&)> changed) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
}

}  // namespace vesk::daemon::providers

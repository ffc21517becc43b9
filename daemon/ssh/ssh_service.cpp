#include "daemon/ssh/ssh_service.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "daemon/projects/files.hpp"
#include "daemon/sessions/session_info.hpp"
#include "daemon/ssh/ssh_command.hpp"
#include "platform/run.hpp"
#include "util/log.hpp"
#include "wire/text.hpp"

namespace vesk::daemon::ssh {
namespace {

constexpr std::string_view connection_kind = "ssh_connection";
constexpr std::string_view credential_kind = "ssh_credential";
constexpr std::string_view secret_kind = "ssh_secret";
constexpr std::string_view password_name = "password";
constexpr std::string_view passphrase_name = "passphrase";
constexpr std::string_view private_key_name = "private_key";
constexpr std::string_view credential_secret_name = "secret";
constexpr auto known_hosts_lookup_limit = std::chrono::seconds(10);

const auto& logger() {
    static auto l = log::get("veskd::ssh");
    return l;
}

wire::Timestamp now() { return to_timestamp(std::chrono::system_clock::now()); }

std::string secret_id(const Uuid& owner, std::string_view name) { return fmt::format("{}/{}", owner.to_string(), name); }

template <class T>
Result<std::vector<T>> read_records(Store& store, std::string_view kind) {
    VESK_TRY(auto bodies, store.records(kind));
    std::vector<T> out;
    for (const auto& body : bodies) {
        VESK_TRY(auto value, with_context(wire::read_json<T>(body), [&] { return fmt::format("reading a stored {}", kind); }));
        out.push_back(std::move(value));
    }
    return out;
}

// ssh wants a key file in the form it was made: LF line ends, a final one.
std::string key_file_text(std::string key) {
    key.erase(std::remove(key.begin(), key.end(), '\r'), key.end());
    if (!key.empty() && key.back() != '\n') key += '\n';
    return key;
}

// A deletion whose "was there" does not matter.
Status dropped(Result<bool> deleted) {
    if (!deleted) return fail(std::move(deleted).error());
    return {};
}

bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

Result<std::unique_ptr<SshService>> SshService::open(Store& store, SshOptions options) {
    VESK_TRY(auto box, SecretBox::open(options.key_file, "the secrets key"));
    VESK_TRY_STATUS(ensure_private_dir(options.runtime_dir));
    VESK_TRY_STATUS(ensure_private_dir(options.known_hosts.parent_path()));
    // Keys and sockets of sessions a stopped daemon left behind.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(options.runtime_dir, ec)) {
        std::filesystem::remove(entry.path(), ec);
    }
    std::filesystem::create_symlink(options.askpass_program, options.runtime_dir / askpass_program_name, ec);
    if (ec) return fail(fmt::format("making the askpass helper link: {}", ec.message()));
    return std::unique_ptr<SshService>(new SshService(store, std::move(options), std::move(box)));
}

SshService::SshService(Store& store, SshOptions options, SecretBox box)
    : store_(store), options_(std::move(options)), box_(std::move(box)) {}

SshService::~SshService() {
    std::lock_guard lock(launched_mutex_);
    std::error_code ec;
    for (auto& [id, launched] : launched_) {
        if (launched.key_file) std::filesystem::remove(*launched.key_file, ec);
    }
    launched_.clear();
}

Result<std::optional<std::string>> SshService::secret(const Uuid& owner, std::string_view name) {
    VESK_TRY(auto stored, store_.record(secret_kind, secret_id(owner, name)));
    if (!stored) return std::optional<std::string>();
    auto bytes = wire::base64_decode(*stored);
    if (!bytes) return fail("a stored secret is damaged");
    auto plain = box_.unseal(std::string_view(reinterpret_cast<const char*>(bytes->data.data()), bytes->data.size()));
    if (!plain) return fail("a stored secret does not open with this node's key");
    return plain;
}

Status SshService::put_secret(const Uuid& owner, std::string_view name, const std::optional<std::string>& value) {
    if (!value) return {};
    if (value->empty()) return dropped(store_.delete_record(secret_kind, secret_id(owner, name)));
    auto sealed = box_.seal(*value);
    wire::Bytes bytes;
    bytes.data.assign(sealed.begin(), sealed.end());
    return store_.put_record(secret_kind, secret_id(owner, name), wire::base64_encode(bytes));
}

Status SshService::drop_secrets(const Uuid& owner) {
    for (auto name : {password_name, passphrase_name, private_key_name, credential_secret_name}) {
        VESK_TRY_STATUS(dropped(store_.delete_record(secret_kind, secret_id(owner, name))));
    }
    return {};
}

Result<std::vector<wire::SshConnection>> SshService::connections() {
    return read_records<wire::SshConnection>(store_, connection_kind);
}

Result<std::vector<wire::SshCredential>> SshService::credentials() {
    return read_records<wire::SshCredential>(store_, credential_kind);
}

Result<std::optional<wire::SshCredential>> SshService::credential(const Uuid& id) {
    VESK_TRY(auto body, store_.record(credential_kind, id.to_string()));
    if (!body) return std::optional<wire::SshCredential>();
    VESK_TRY(auto c, wire::read_json<wire::SshCredential>(*body));
    return std::optional<wire::SshCredential>(std::move(c));
}

Result<wire::SshConnection> SshService::save_connection(wire::SshConnection c, ConnectionSecrets s) {
    std::lock_guard lock(mutex_);
    auto trim = [](std::string& text) {
        auto first = text.find_first_not_of(" \t\r\n");
        text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    };
    trim(c.name);
    trim(c.host);
    trim(c.username);
    if (c.name.empty() || c.host.empty() || c.username.empty()) return fail("Name, host, and username are required");
    VESK_TRY_STATUS(check_destination(c));
    VESK_TRY_STATUS(check_extra_args(c));
    if (c.port == 0) c.port = wire::default_ssh_port;
    if (c.remote_dir && blank(*c.remote_dir)) c.remote_dir.reset();
    VESK_TRY(auto existing_body, store_.record(connection_kind, c.id.to_string()));
    if (existing_body) {
        if (auto existing = wire::read_json<wire::SshConnection>(*existing_body)) c.created_at = existing->created_at;
    }
    c.node_id = options_.node_id;
    c.updated_at = now();
    const Uuid id = c.id;

    // Checks first, so that a refused save changes nothing.
    if (auto* key = std::get_if<wire::ssh_auth::KeyFile>(&c.auth); key && blank(key->key_path)) {
        return fail("A private key path is required for key-file auth");
    }
    if (std::holds_alternative<wire::ssh_auth::KeyStored>(c.auth)) {
        bool typed = s.private_key && !blank(*s.private_key);
        VESK_TRY(auto stored, secret(id, private_key_name));
        if (!typed && (!stored || (s.private_key && s.private_key->empty()))) {
            return fail("Paste or load a private key to store in the cluster");
        }
    }
    auto wanted_credential = [&](const Uuid& credential_id, wire::SshCredentialKind kind) -> Status {
        VESK_TRY(auto found, credential(credential_id));
        if (!found || found->kind != kind) return fail("Choose a saved credential, or add one first");
        return {};
    };
    if (auto* saved = std::get_if<wire::ssh_auth::SavedKey>(&c.auth)) {
        VESK_TRY_STATUS(wanted_credential(saved->credential_id, wire::SshCredentialKind::Key));
    }
    if (auto* saved = std::get_if<wire::ssh_auth::SavedPassword>(&c.auth)) {
        VESK_TRY_STATUS(wanted_credential(saved->credential_id, wire::SshCredentialKind::Password));
    }

    // Only the secrets the method uses are kept; the flags say what is.
    auto keep = [&](std::string_view name, const std::optional<std::string>& value, bool used) -> Result<bool> {
        if (!used) {
            VESK_TRY_STATUS(dropped(store_.delete_record(secret_kind, secret_id(id, name))));
            return false;
        }
        VESK_TRY_STATUS(put_secret(id, name, value));
        VESK_TRY(auto stored, store_.record(secret_kind, secret_id(id, name)));
        return stored.has_value();
    };
    bool is_password = std::holds_alternative<wire::ssh_auth::Password>(c.auth);
    bool is_key_file = std::holds_alternative<wire::ssh_auth::KeyFile>(c.auth);
    bool is_key_stored = std::holds_alternative<wire::ssh_auth::KeyStored>(c.auth);
    VESK_TRY(bool password_set, keep(password_name, s.password, is_password));
    VESK_TRY(bool passphrase_set, keep(passphrase_name, s.passphrase, is_key_file || is_key_stored));
    VESK_TRY(bool key_set, keep(private_key_name, s.private_key, is_key_stored));
    if (auto* a = std::get_if<wire::ssh_auth::Password>(&c.auth)) a->password_set = password_set;
    if (auto* a = std::get_if<wire::ssh_auth::KeyFile>(&c.auth)) a->passphrase_set = passphrase_set;
    if (auto* a = std::get_if<wire::ssh_auth::KeyStored>(&c.auth)) {
        a->key_set = key_set;
        a->passphrase_set = passphrase_set;
    }
    VESK_TRY_STATUS(store_.put_record(connection_kind, id.to_string(), wire::to_json(c)));
    return c;
}

Result<bool> SshService::delete_connection(const Uuid& id) {
    std::lock_guard lock(mutex_);
    VESK_TRY(bool existed, store_.delete_record(connection_kind, id.to_string()));
    VESK_TRY_STATUS(drop_secrets(id));
    return existed;
}

Result<wire::SshCredential> SshService::save_credential(wire::SshCredential c, CredentialSecrets s) {
    std::lock_guard lock(mutex_);
    auto first = c.name.find_first_not_of(" \t\r\n");
    c.name = first == std::string::npos ? "" : c.name.substr(first, c.name.find_last_not_of(" \t\r\n") - first + 1);
    if (c.name.empty()) return fail("A credential name is required");
    VESK_TRY(auto existing, credential(c.id));
    if (existing) {
        c.created_at = existing->created_at;
        // A credential keeps its kind: connections chose it for it.
        if (existing->kind != c.kind) return fail("A credential's type cannot change");
    }
    bool key = c.kind == wire::SshCredentialKind::Key;
    bool typed = s.secret && !blank(*s.secret);
    VESK_TRY(auto stored, secret(c.id, credential_secret_name));
    if (!typed && !stored) return fail(key ? "Paste or load a private key" : "Enter a password");
    if (s.secret && !typed) s.secret.reset();  // a blank field keeps the stored one
    VESK_TRY_STATUS(put_secret(c.id, credential_secret_name, s.secret));
    if (key) {
        VESK_TRY_STATUS(put_secret(c.id, passphrase_name, s.passphrase));
    } else {
        VESK_TRY_STATUS(dropped(store_.delete_record(secret_kind, secret_id(c.id, passphrase_name))));
    }
    VESK_TRY(auto passphrase, store_.record(secret_kind, secret_id(c.id, passphrase_name)));
    c.passphrase_set = key && passphrase.has_value();
    c.node_id = options_.node_id;
    c.updated_at = now();
    VESK_TRY_STATUS(store_.put_record(credential_kind, c.id.to_string(), wire::to_json(c)));
    return c;
}

Result<bool> SshService::delete_credential(const Uuid& id) {
    std::lock_guard lock(mutex_);
    VESK_TRY(auto all, connections());
    for (const auto& c : all) {
        const Uuid* used = nullptr;
        if (auto* a = std::get_if<wire::ssh_auth::SavedKey>(&c.auth)) used = &a->credential_id;
        if (auto* a = std::get_if<wire::ssh_auth::SavedPassword>(&c.auth)) used = &a->credential_id;
        if (used && *used == id) {
            return fail(fmt::format("the connection \"{}\" uses this credential; reassign it first", c.name));
        }
    }
    VESK_TRY(bool existed, store_.delete_record(credential_kind, id.to_string()));
    VESK_TRY_STATUS(drop_secrets(id));
    return existed;
}

bool SshService::host_known(const wire::SshConnection& c) {
    std::error_code ec;
    if (!std::filesystem::exists(options_.known_hosts, ec)) return false;
    auto name = c.port == wire::default_ssh_port ? c.host : fmt::format("[{}]:{}", c.host, c.port);
    auto found = platform::run_program({.argv = {options_.keygen_program, "-F", name, "-f", options_.known_hosts.string()},
                                        .working_dir = options_.home,
                                        .time_limit = known_hosts_lookup_limit});
    return found && found->succeeded() && !found->out.empty();
}

Result<SessionRecord> SshService::connect(SessionManager& sessions, const Uuid& id) {
    VESK_TRY(auto body, store_.record(connection_kind, id.to_string()));
    if (!body) return fail(fmt::format("no saved SSH connection {}", id.to_string()));
    VESK_TRY(auto c, wire::read_json<wire::SshConnection>(*body));
    VESK_TRY_STATUS(check_destination(c));
    VESK_TRY_STATUS(check_extra_args(c));

    auto session_id = Uuid::random_v4();
    SshCommandInputs inputs{.program = options_.ssh_program, .known_hosts = options_.known_hosts};
    AskpassSecrets secrets;
    std::optional<std::string> stored_key;
    if (auto* a = std::get_if<wire::ssh_auth::KeyFile>(&c.auth)) {
        inputs.identity_file = a->key_path;
        VESK_TRY(secrets.passphrase, secret(id, passphrase_name));
    } else if (std::holds_alternative<wire::ssh_auth::KeyStored>(c.auth)) {
        VESK_TRY(stored_key, secret(id, private_key_name));
        if (!stored_key) return fail("no private key is stored for this connection");
        VESK_TRY(secrets.passphrase, secret(id, passphrase_name));
    } else if (std::holds_alternative<wire::ssh_auth::Password>(c.auth)) {
        inputs.password_auth = true;
        VESK_TRY(secrets.password, secret(id, password_name));
    } else if (auto* a = std::get_if<wire::ssh_auth::SavedKey>(&c.auth)) {
        VESK_TRY(stored_key, secret(a->credential_id, credential_secret_name));
        if (!stored_key) return fail("the saved key this connection uses is gone");
        VESK_TRY(secrets.passphrase, secret(a->credential_id, passphrase_name));
    } else if (auto* a = std::get_if<wire::ssh_auth::SavedPassword>(&c.auth)) {
        inputs.password_auth = true;
        VESK_TRY(secrets.password, secret(a->credential_id, credential_secret_name));
        if (!secrets.password) return fail("the saved password this connection uses is gone");
    }

    Launched launched;
    std::map<std::string, std::string> env;
    if (stored_key) {
        auto path = options_.runtime_dir / fmt::format("{}.key", session_id.to_string());
        auto written = write_private_file(path, key_file_text(std::move(*stored_key)));
        std::fill(stored_key->begin(), stored_key->end(), '\0');
        if (!written) return fail(std::move(written).error().wrap("writing the session's key"));
        launched.key_file = path;
        inputs.identity_file = path.string();
    }
    if (secrets.password || secrets.passphrase) {
        auto socket = options_.runtime_dir / fmt::format("{}.sock", session_id.to_string());
        auto server = AskpassServer::start(socket, std::move(secrets));
        if (!server) {
            std::error_code ec;
            if (launched.key_file) std::filesystem::remove(*launched.key_file, ec);
            return fail(std::move(server).error());
        }
        launched.askpass = std::move(*server);
        // ssh 8.4+ asks the helper even with a terminal.
        env["SSH_ASKPASS"] = (options_.runtime_dir / askpass_program_name).string();
        env["SSH_ASKPASS_REQUIRE"] = "force";
        env[askpass_socket_env] = socket.string();
    }
    inputs.host_known = host_known(c);
    auto argv = ssh_command(c, inputs);
    {
        std::lock_guard lock(launched_mutex_);
        launched_[session_id] = std::move(launched);
    }
    auto made = sessions.create(NewSession{.argv = std::move(argv),
                                           .working_dir = options_.home,
                                           .name = c.name,
                                           .command = "ssh",
                                           .tags = {"ssh"},
                                           .id = session_id,
                                           .env = std::move(env)});
    if (!made) {
        session_ended(session_id);
        return fail(std::move(made).error());
    }
    {
        std::lock_guard lock(launched_mutex_);
        if (auto it = launched_.find(session_id); it != launched_.end() && it->second.askpass) {
            it->second.askpass->answer_below(static_cast<int>(made->pid));
        }
    }
    logger()->info("ssh session {} started for the saved connection {}", session_id.to_string(), id.to_string());
    return made;
}

void SshService::session_ended(const Uuid& session) {
    Launched gone;
    {
        std::lock_guard lock(launched_mutex_);
        auto it = launched_.find(session);
        if (it == launched_.end()) return;
        gone = std::move(it->second);
        launched_.erase(it);
    }
    std::error_code ec;
    if (gone.key_file) std::filesystem::remove(*gone.key_file, ec);
    // The askpass server stops as `gone` goes.
}

}  // namespace vesk::daemon::ssh

#pragma once
// Saved SSH connections and credentials of this node, and the sessions that
// open them. Records live in the store without their secrets; passwords,
// private keys and passphrases are sealed (util/secret_box.hpp, key file
// `secrets.key` in the data folder) and kept apart, never logged and never
// sent back: the records only say whether one is stored.
//
// `connect` starts a terminal session running the system `ssh`
// (ssh_command.hpp); a stored key is written to a private file for that
// session only, and a password or passphrase reaches ssh through the
// askpass helper (askpass.hpp). Both go when the session ends.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/sessions/sessions.hpp"
#include "daemon/ssh/askpass.hpp"
#include "daemon/store/store.hpp"
#include "util/error.hpp"
#include "util/secret_box.hpp"
#include "wire/records/ssh.hpp"

namespace vesk::daemon::ssh {

struct SshOptions {
    std::filesystem::path key_file;     // the sealing key
    std::filesystem::path known_hosts;  // the daemon's own known-hosts file
    std::filesystem::path runtime_dir;  // askpass sockets and session keys (private)
    std::filesystem::path askpass_program;  // this program (veskd)
    std::filesystem::path home;         // where ssh sessions start
    std::optional<Uuid> node_id;        // told in the records
    std::string ssh_program = "ssh";
    std::string keygen_program = "ssh-keygen";
};

// The secrets beside a saved connection or credential (each absent: the
// stored one stays; empty: the stored one goes).
struct ConnectionSecrets {
    std::optional<std::string> password;
    std::optional<std::string> passphrase;
    std::optional<std::string> private_key;
};
struct CredentialSecrets {
    std::optional<std::string> secret;
    std::optional<std::string> passphrase;
};

class SshService {
public:
    static Result<std::unique_ptr<SshService>> open(Store& store, SshOptions options);
    ~SshService();

    Result<std::vector<wire::SshConnection>> connections();
    // The connection as stored, its flags saying which secrets are.
    Result<wire::SshConnection> save_connection(wire::SshConnection connection, ConnectionSecrets secrets);
    Result<bool> delete_connection(const Uuid& id);

    Result<std::vector<wire::SshCredential>> credentials();
    Result<wire::SshCredential> save_credential(wire::SshCredential credential, CredentialSecrets secrets);
    // Refused while a connection uses it.
    Result<bool> delete_credential(const Uuid& id);

    // Starts the session for a saved connection; gives its record.
    Result<SessionRecord> connect(SessionManager& sessions, const Uuid& id);
    // A session ended: what it was given goes.
    void session_ended(const Uuid& session);

private:
    SshService(Store& store, SshOptions options, SecretBox box);
    Result<std::optional<std::string>> secret(const Uuid& owner, std::string_view name);
    Status put_secret(const Uuid& owner, std::string_view name, const std::optional<std::string>& value);
    Status drop_secrets(const Uuid& owner);
    Result<std::optional<wire::SshCredential>> credential(const Uuid& id);
    bool host_known(const wire::SshConnection& connection);

    Store& store_;
    SshOptions options_;
    SecretBox box_;
    std::mutex mutex_;  // one save or delete at a time
    struct Launched {
        std::unique_ptr<AskpassServer> askpass;
        std::optional<std::filesystem::path> key_file;
    };
    std::mutex launched_mutex_;
    std::map<Uuid, Launched> launched_;
};

}  // namespace vesk::daemon::ssh

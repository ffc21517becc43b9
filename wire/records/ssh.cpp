// Field tables of the SSH records.

#include "wire/records/ssh.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(SshCredential, "SshCredential",
                   field<&SshCredential::id>("id"),
                   field<&SshCredential::node_id>("node_id", optional_defaulted),
                   field<&SshCredential::name>("name"),
                   field<&SshCredential::kind>("kind"),
                   field<&SshCredential::passphrase_set>("passphrase_set", defaulted),
                   field<&SshCredential::created_at>("created_at"),
                   field<&SshCredential::updated_at>("updated_at"));

VESK_WIRE_DESCRIBE(SshConnection, "SshConnection",
                   field<&SshConnection::id>("id"),
                   field<&SshConnection::node_id>("node_id", optional_defaulted),
                   field<&SshConnection::name>("name"),
                   field<&SshConnection::host>("host"),
                   field<&SshConnection::port>("port", defaulted),
                   field<&SshConnection::username>("username"),
                   field<&SshConnection::remote_dir>("remote_dir", optional_defaulted, flag::omit_when_absent),
                   field<&SshConnection::auth>("auth"),
                   field<&SshConnection::extra_args>("extra_args", defaulted),
                   field<&SshConnection::created_at>("created_at"),
                   field<&SshConnection::updated_at>("updated_at"));

VESK_WIRE_DEFINE(vesk::wire::SshCredential);
VESK_WIRE_DEFINE(vesk::wire::SshConnection);

// Field tables of the node file system, SSH, agent document and agent asset requests.

#include "wire/requests/files.hpp"

#include "wire/requests/groups.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE_VARIANT(req::FsList, "ClientMessage", "FsList", "fs_list",
                           field<&req::FsList::path>("path", optional),
                           field<&req::FsList::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::FsTree, "ClientMessage", "FsTree", "fs_tree",
                           field<&req::FsTree::path>("path"),
                           field<&req::FsTree::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::FsReadText, "ClientMessage", "FsReadText", "fs_read_text",
                           field<&req::FsReadText::path>("path"),
                           field<&req::FsReadText::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::FsReadBinary, "ClientMessage", "FsReadBinary", "fs_read_binary",
                           field<&req::FsReadBinary::path>("path"),
                           field<&req::FsReadBinary::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::FsReadChunk, "ClientMessage", "FsReadChunk", "fs_read_chunk",
                           field<&req::FsReadChunk::request_id>("request_id"),
                           field<&req::FsReadChunk::path>("path"),
                           field<&req::FsReadChunk::offset>("offset"),
                           field<&req::FsReadChunk::len>("len"),
                           field<&req::FsReadChunk::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::FsWriteText, "ClientMessage", "FsWriteText", "fs_write_text",
                           field<&req::FsWriteText::path>("path"),
                           field<&req::FsWriteText::content>("content"),
                           field<&req::FsWriteText::base_sha256>("base_sha256", optional, flag::omit_when_absent),
                           field<&req::FsWriteText::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::FsCreateFile, "ClientMessage", "FsCreateFile", "fs_create_file",
                           field<&req::FsCreateFile::path>("path"),
                           field<&req::FsCreateFile::request_id>("request_id"),
                           field<&req::FsCreateFile::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::FsCreateDir, "ClientMessage", "FsCreateDir", "fs_create_dir",
                           field<&req::FsCreateDir::path>("path"),
                           field<&req::FsCreateDir::request_id>("request_id"),
                           field<&req::FsCreateDir::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::FsMove, "ClientMessage", "FsMove", "fs_move",
                           field<&req::FsMove::from>("from"),
                           field<&req::FsMove::to>("to"),
                           field<&req::FsMove::request_id>("request_id"),
                           field<&req::FsMove::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::FsCopy, "ClientMessage", "FsCopy", "fs_copy",
                           field<&req::FsCopy::from>("from"),
                           field<&req::FsCopy::to>("to"),
                           field<&req::FsCopy::request_id>("request_id"),
                           field<&req::FsCopy::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::FsDelete, "ClientMessage", "FsDelete", "fs_delete",
                           field<&req::FsDelete::path>("path"),
                           field<&req::FsDelete::request_id>("request_id"),
                           field<&req::FsDelete::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::FsUpload, "ClientMessage", "FsUpload", "fs_upload",
                           field<&req::FsUpload::path>("path"),
                           field<&req::FsUpload::data>("data"),
                           field<&req::FsUpload::request_id>("request_id"),
                           field<&req::FsUpload::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ListSshConnections, "ClientMessage", "ListSshConnections", "list_ssh_connections",
                           field<&req::ListSshConnections::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::SaveSshConnection, "ClientMessage", "SaveSshConnection", "save_ssh_connection",
                           field<&req::SaveSshConnection::connection>("connection"),
                           field<&req::SaveSshConnection::password>("password", optional, flag::omit_when_absent),
                           field<&req::SaveSshConnection::passphrase>("passphrase", optional, flag::omit_when_absent),
                           field<&req::SaveSshConnection::private_key>("private_key", optional, flag::omit_when_absent),
                           field<&req::SaveSshConnection::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::DeleteSshConnection, "ClientMessage", "DeleteSshConnection", "delete_ssh_connection",
                           field<&req::DeleteSshConnection::id>("id"),
                           field<&req::DeleteSshConnection::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ConnectSsh, "ClientMessage", "ConnectSsh", "connect_ssh",
                           field<&req::ConnectSsh::id>("id"),
                           field<&req::ConnectSsh::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ListSshCredentials, "ClientMessage", "ListSshCredentials", "list_ssh_credentials",
                           field<&req::ListSshCredentials::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::SaveSshCredential, "ClientMessage", "SaveSshCredential", "save_ssh_credential",
                           field<&req::SaveSshCredential::credential>("credential"),
                           field<&req::SaveSshCredential::secret>("secret", optional, flag::omit_when_absent),
                           field<&req::SaveSshCredential::passphrase>("passphrase", optional, flag::omit_when_absent),
                           field<&req::SaveSshCredential::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::DeleteSshCredential, "ClientMessage", "DeleteSshCredential", "delete_ssh_credential",
                           field<&req::DeleteSshCredential::id>("id"),
                           field<&req::DeleteSshCredential::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ListAgentDocs, "ClientMessage", "ListAgentDocs", "list_agent_docs");
VESK_WIRE_DESCRIBE_VARIANT(req::SaveAgentDoc, "ClientMessage", "SaveAgentDoc", "save_agent_doc",
                           field<&req::SaveAgentDoc::doc>("doc"));
VESK_WIRE_DESCRIBE_VARIANT(req::DeleteAgentDoc, "ClientMessage", "DeleteAgentDoc", "delete_agent_doc",
                           field<&req::DeleteAgentDoc::id>("id"));
VESK_WIRE_DESCRIBE_VARIANT(req::DiscoverAgentDocs, "ClientMessage", "DiscoverAgentDocs", "discover_agent_docs",
                           field<&req::DiscoverAgentDocs::scope>("scope"),
                           field<&req::DiscoverAgentDocs::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::GetAgentDocStatus, "ClientMessage", "GetAgentDocStatus", "get_agent_doc_status",
                           field<&req::GetAgentDocStatus::doc_id>("doc_id"),
                           field<&req::GetAgentDocStatus::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ApplyAgentDoc, "ClientMessage", "ApplyAgentDoc", "apply_agent_doc",
                           field<&req::ApplyAgentDoc::doc_id>("doc_id"),
                           field<&req::ApplyAgentDoc::targets>("targets", optional, flag::omit_when_absent),
                           field<&req::ApplyAgentDoc::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ListAgentAssets, "ClientMessage", "ListAgentAssets", "list_agent_assets");
VESK_WIRE_DESCRIBE_VARIANT(req::SaveAgentAsset, "ClientMessage", "SaveAgentAsset", "save_agent_asset",
                           field<&req::SaveAgentAsset::scope>("scope"),
                           field<&req::SaveAgentAsset::kind>("kind"),
                           field<&req::SaveAgentAsset::rel_path>("rel_path"),
                           field<&req::SaveAgentAsset::content>("content"));
VESK_WIRE_DESCRIBE_VARIANT(req::DeleteAgentAsset, "ClientMessage", "DeleteAgentAsset", "delete_agent_asset",
                           field<&req::DeleteAgentAsset::id>("id"));
VESK_WIRE_DESCRIBE_VARIANT(req::DiscoverAgentAssets, "ClientMessage", "DiscoverAgentAssets", "discover_agent_assets",
                           field<&req::DiscoverAgentAssets::scope>("scope"),
                           field<&req::DiscoverAgentAssets::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::GetAgentAssetStatus, "ClientMessage", "GetAgentAssetStatus", "get_agent_asset_status",
                           field<&req::GetAgentAssetStatus::scope>("scope"),
                           field<&req::GetAgentAssetStatus::node_id>("node_id", optional));
VESK_WIRE_DESCRIBE_VARIANT(req::ApplyAgentAssets, "ClientMessage", "ApplyAgentAssets", "apply_agent_assets",
                           field<&req::ApplyAgentAssets::ids>("ids"),
                           field<&req::ApplyAgentAssets::node_id>("node_id", optional));

namespace vesk::wire::requests {

void add_files(BodyTable<RequestKind>& t) {
    t.add<req::FsList>();
    t.add<req::FsTree>();
    t.add<req::FsReadText>();
    t.add<req::FsReadBinary>();
    t.add<req::FsReadChunk>();
    t.add<req::FsWriteText>();
    t.add<req::FsCreateFile>();
    t.add<req::FsCreateDir>();
    t.add<req::FsMove>();
    t.add<req::FsCopy>();
    t.add<req::FsDelete>();
    t.add<req::FsUpload>();
    t.add<req::ListSshConnections>();
    t.add<req::SaveSshConnection>();
    t.add<req::DeleteSshConnection>();
    t.add<req::ConnectSsh>();
    t.add<req::ListSshCredentials>();
    t.add<req::SaveSshCredential>();
    t.add<req::DeleteSshCredential>();
    t.add<req::ListAgentDocs>();
    t.add<req::SaveAgentDoc>();
    t.add<req::DeleteAgentDoc>();
    t.add<req::DiscoverAgentDocs>();
    t.add<req::GetAgentDocStatus>();
    t.add<req::ApplyAgentDoc>();
    t.add<req::ListAgentAssets>();
    t.add<req::SaveAgentAsset>();
    t.add<req::DeleteAgentAsset>();
    t.add<req::DiscoverAgentAssets>();
    t.add<req::GetAgentAssetStatus>();
    t.add<req::ApplyAgentAssets>();
}

}  // namespace vesk::wire::requests

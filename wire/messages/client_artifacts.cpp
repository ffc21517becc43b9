// Client artifact messages and the news of an available update.

#include "wire/messages/groups.hpp"
#include "wire/messages/updates.hpp"

namespace m = vesk::wire::msg;
using vesk::wire::defaulted;
using vesk::wire::field;

VESK_WIRE_DESCRIBE_VARIANT(m::RemoteUpdateAvailable, "ServerMessage", "RemoteUpdateAvailable",
                           "remote_update_available",
                           field<&m::RemoteUpdateAvailable::manifest_url>("manifest_url"),
                           field<&m::RemoteUpdateAvailable::manifest_version>("manifest_version"),
                           field<&m::RemoteUpdateAvailable::manifest_build_date>("manifest_build_date", defaulted),
                           field<&m::RemoteUpdateAvailable::daemon_version>("daemon_version"));
VESK_WIRE_DESCRIBE_VARIANT(m::ClientArtifactList, "ServerMessage", "ClientArtifactList", "client_artifact_list",
                           field<&m::ClientArtifactList::entries>("entries"));
VESK_WIRE_DESCRIBE_VARIANT(m::ClientArtifact, "ServerMessage", "ClientArtifact", "client_artifact",
                           field<&m::ClientArtifact::kind>("kind"),
                           field<&m::ClientArtifact::platform>("platform"),
                           field<&m::ClientArtifact::version>("version"), field<&m::ClientArtifact::sha256>("sha256"),
                           field<&m::ClientArtifact::filename>("filename"), field<&m::ClientArtifact::data>("data"));
VESK_WIRE_DESCRIBE_VARIANT(m::ClientArtifactChunk, "ServerMessage", "ClientArtifactChunk", "client_artifact_chunk",
                           field<&m::ClientArtifactChunk::kind>("kind"),
                           field<&m::ClientArtifactChunk::platform>("platform"),
                           field<&m::ClientArtifactChunk::version>("version"),
                           field<&m::ClientArtifactChunk::sha256>("sha256"),
                           field<&m::ClientArtifactChunk::filename>("filename"),
                           field<&m::ClientArtifactChunk::total_size>("total_size"),
                           field<&m::ClientArtifactChunk::offset>("offset"),
                           field<&m::ClientArtifactChunk::data>("data"), field<&m::ClientArtifactChunk::last>("last"));
VESK_WIRE_DESCRIBE_VARIANT(m::ClientArtifactError, "ServerMessage", "ClientArtifactError", "client_artifact_error",
                           field<&m::ClientArtifactError::kind>("kind"),
                           field<&m::ClientArtifactError::platform>("platform"),
                           field<&m::ClientArtifactError::message>("message"));

namespace vesk::wire::messages {

void add_client_artifacts(BodyTable<ServerKind>& t) {
    t.add<msg::RemoteUpdateAvailable>();
    t.add<msg::ClientArtifactList>();
    t.add<msg::ClientArtifact>();
    t.add<msg::ClientArtifactChunk>();
    t.add<msg::ClientArtifactError>();
}

}  // namespace vesk::wire::messages

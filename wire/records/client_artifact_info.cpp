#include "wire/records/client_artifact_info.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(ClientArtifactInfo, "ClientArtifactInfo",
                   field<&ClientArtifactInfo::kind>("kind"),
                   field<&ClientArtifactInfo::platform>("platform"),
                   field<&ClientArtifactInfo::version>("version"),
                   field<&ClientArtifactInfo::sha256>("sha256"),
                   field<&ClientArtifactInfo::size>("size"),
                   field<&ClientArtifactInfo::build_date>("build_date", defaulted),
                   field<&ClientArtifactInfo::filename>("filename"));

VESK_WIRE_DEFINE(vesk::wire::ClientArtifactInfo);

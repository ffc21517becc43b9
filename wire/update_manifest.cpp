// Field tables of the update manifest, read straight from the text so that
// every error names its position.

#include "wire/update_manifest.hpp"

#include "wire/engine.hpp"
#include "wire/pull.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(RemoteArtifact, "RemoteArtifact",
                   field<&RemoteArtifact::kind>("kind"),
                   field<&RemoteArtifact::platform>("platform"),
                   field<&RemoteArtifact::filename>("filename"),
                   field<&RemoteArtifact::sha256>("sha256"),
                   field<&RemoteArtifact::size>("size"),
                   field<&RemoteArtifact::url>("url"),
                   field<&RemoteArtifact::build_date>("build_date", defaulted));

VESK_WIRE_DESCRIBE(RemoteUpdateManifest, "RemoteUpdateManifest",
                   field<&RemoteUpdateManifest::version>("version"),
                   field<&RemoteUpdateManifest::build_date>("build_date", defaulted),
                   field<&RemoteUpdateManifest::artifacts>("artifacts"));

VESK_WIRE_DEFINE(vesk::wire::RemoteArtifact);
VESK_WIRE_DEFINE(vesk::wire::RemoteUpdateManifest);

namespace vesk::wire {

namespace {
constexpr std::string_view manifest_suffix = ".json";
}  // namespace

std::string manifest_url_for_channel(std::string_view base, UpdateChannel channel) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (auto slash = base.rfind('/'); slash != std::string_view::npos) {
        if (base.substr(slash + 1).ends_with(manifest_suffix)) base = base.substr(0, slash);
    }
    std::string_view file = channel == UpdateChannel::Unstable ? "manifest-unstable.json" : "manifest.json";
    std::string out(base);
    out += '/';
    out += file;
    return out;
}

Result<RemoteUpdateManifest> read_remote_update_manifest(std::string_view body) {
    auto manifest = pull::read_document<RemoteUpdateManifest>(body);
    if (!manifest) return fail(manifest.error().text());
    return std::move(*manifest);
}

}  // namespace vesk::wire

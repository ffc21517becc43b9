// The agent document and agent asset requests (daemon/agent_docs/): stored
// records, and what the files of a scope on this node hold. Failures answer
// `agent_doc_error` or `agent_asset_error`.

#include "daemon/agent_docs/agent_files.hpp"
#include "daemon/server/exchange.hpp"
#include "wire/messages/b_agent_files.hpp"
#include "wire/requests/files.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;

constexpr const char* other_node =
    "agent files of other nodes are reached through the cluster, which this node has not joined";

template <class Error>
agent_docs::AgentFiles* files_for(Exchange& x, const std::optional<Uuid>& node_id = std::nullopt) {
    auto& context = x.context();
    if (node_id && node_id->to_string() != context.node_id) {
        x.reply(Error{other_node});
        return nullptr;
    }
    if (!context.agent_files) x.reply(Error{"agent files are not available on this node"});
    return context.agent_files;
}

// Each answer is built from a Result; its error becomes the error kind.
template <class Error, class T, class Make>
void answer(Exchange& x, Result<T> result, Make make) {
    if (!result) return x.reply(Error{result.error().message()});
    x.reply(make(std::move(*result)));
}

void list_docs(Exchange& x, const rq::ListAgentDocs&) {
    if (auto* f = files_for<m::AgentDocError>(x)) {
        answer<m::AgentDocError>(x, f->docs(), [](auto docs) { return m::AgentDocs{std::move(docs)}; });
    }
}

void save_doc(Exchange& x, const rq::SaveAgentDoc& r) {
    if (auto* f = files_for<m::AgentDocError>(x)) {
        answer<m::AgentDocError>(x, f->save_doc(r.doc), [](auto doc) { return m::AgentDocSaved{std::move(doc)}; });
    }
}

void delete_doc(Exchange& x, const rq::DeleteAgentDoc& r) {
    if (auto* f = files_for<m::AgentDocError>(x)) {
        answer<m::AgentDocError>(x, f->delete_doc(r.id), [&](bool) { return m::AgentDocDeleted{r.id}; });
    }
}

void discover_docs(Exchange& x, const rq::DiscoverAgentDocs& r) {
    if (auto* f = files_for<m::AgentDocError>(x, r.node_id)) {
        answer<m::AgentDocError>(x, f->discover_docs(r.scope), [&](auto files) {
            return m::AgentDocDiscovered{.node_id = x.context().node_id, .scope = r.scope, .files = std::move(files)};
        });
    }
}

void doc_status(Exchange& x, const rq::GetAgentDocStatus& r) {
    if (auto* f = files_for<m::AgentDocError>(x, r.node_id)) {
        answer<m::AgentDocError>(x, f->doc_status(r.doc_id), [&](auto targets) {
            return m::AgentDocStatus{.node_id = x.context().node_id, .doc_id = r.doc_id, .targets = std::move(targets)};
        });
    }
}

void apply_doc(Exchange& x, const rq::ApplyAgentDoc& r) {
    if (auto* f = files_for<m::AgentDocError>(x, r.node_id)) {
        answer<m::AgentDocError>(x, f->apply_doc(r.doc_id, r.targets), [&](auto results) {
            return m::AgentDocApplied{.node_id = x.context().node_id, .doc_id = r.doc_id, .results = std::move(results)};
        });
    }
}

void list_assets(Exchange& x, const rq::ListAgentAssets&) {
    if (auto* f = files_for<m::AgentAssetError>(x)) {
        answer<m::AgentAssetError>(x, f->assets(), [](auto assets) { return m::AgentAssets{std::move(assets)}; });
    }
}

void save_asset(Exchange& x, const rq::SaveAgentAsset& r) {
    if (auto* f = files_for<m::AgentAssetError>(x)) {
        answer<m::AgentAssetError>(x, f->save_asset(r.scope, r.kind, r.rel_path, r.content),
                                   [](auto asset) { return m::AgentAssetSaved{std::move(asset)}; });
    }
}

void delete_asset(Exchange& x, const rq::DeleteAgentAsset& r) {
    if (auto* f = files_for<m::AgentAssetError>(x)) {
        answer<m::AgentAssetError>(x, f->delete_asset(r.id), [&](bool) { return m::AgentAssetDeleted{r.id}; });
    }
}

void discover_assets(Exchange& x, const rq::DiscoverAgentAssets& r) {
    if (auto* f = files_for<m::AgentAssetError>(x, r.node_id)) {
        answer<m::AgentAssetError>(x, f->discover_assets(r.scope), [&](auto assets) {
            return m::AgentAssetsDiscovered{.node_id = x.context().node_id, .scope = r.scope, .assets = std::move(assets)};
        });
    }
}

void asset_status(Exchange& x, const rq::GetAgentAssetStatus& r) {
    if (auto* f = files_for<m::AgentAssetError>(x, r.node_id)) {
        answer<m::AgentAssetError>(x, f->asset_status(r.scope), [&](auto items) {
            return m::AgentAssetStatus{.node_id = x.context().node_id, .scope = r.scope, .items = std::move(items)};
        });
    }
}

void apply_assets(Exchange& x, const rq::ApplyAgentAssets& r) {
    if (auto* f = files_for<m::AgentAssetError>(x, r.node_id)) {
        answer<m::AgentAssetError>(x, f->apply_assets(r.ids), [&](auto results) {
            return m::AgentAssetsApplied{.node_id = x.context().node_id, .results = std::move(results)};
        });
    }
}

}  // namespace

std::vector<Route> agent_doc_routes() {
    return {
        on_worker<rq::ListAgentDocs, list_docs>(),
        on_worker<rq::SaveAgentDoc, save_doc>(),
        on_worker<rq::DeleteAgentDoc, delete_doc>(),
        on_worker<rq::DiscoverAgentDocs, discover_docs>(),
        on_worker<rq::GetAgentDocStatus, doc_status>(),
        on_worker<rq::ApplyAgentDoc, apply_doc>(),
        on_worker<rq::ListAgentAssets, list_assets>(),
        on_worker<rq::SaveAgentAsset, save_asset>(),
        on_worker<rq::DeleteAgentAsset, delete_asset>(),
        on_worker<rq::DiscoverAgentAssets, discover_assets>(),
        on_worker<rq::GetAgentAssetStatus, asset_status>(),
        on_worker<rq::ApplyAgentAssets, apply_assets>(),
    };
}

}  // namespace vesk::daemon

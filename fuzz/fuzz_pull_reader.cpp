// The pull reader against the tree engine on arbitrary bytes: wherever the
// text is valid JSON, reading a described type straight from the text must
// give the tree engine's value, or its error text word for word. The first
// byte picks the type (a record with nested records and lists, a tagged
// enumeration, a record holding raw JSON members).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wire/agent_event.hpp"
#include "wire/engine.hpp"
#include "wire/json.hpp"
#include "wire/records/cluster_info.hpp"
#include "wire/records/session_info.hpp"
#include "wire/tagged.hpp"

namespace {

template <class T>
void compare(std::string_view text) {
    auto tree = vesk::json::parse(text);
    if (!tree) return;  // the pull reader reads only checked text
    auto expected = vesk::wire::Codec<T>::read(std::move(*tree));
    vesk::json::detail::Reader r(text);
    vesk::wire::pull::Pull p{r, true};
    T got{};
    bool ok = vesk::wire::Codec<T>::pull(p, got);
    if (ok != expected.has_value()) std::abort();
    if (ok && !(got == *expected)) std::abort();
    if (!ok && r.take_error().message != expected.error()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: compare<vesk::wire::SessionInfo>(text); break;
        case 1: compare<vesk::wire::ClusterInfo>(text); break;
        case 2: compare<vesk::wire::AgentEvent>(text); break;
        default: compare<vesk::wire::TaskSchedule>(text); break;
    }
    return 0;
}

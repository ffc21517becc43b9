#pragma once
// The table that maps each kind of a message set to its described body.
// Each group file (wire/messages/<group>.cpp, wire/requests/<group>.cpp)
// fills its rows with `table.add<msg::Attached>();`. Internal to wire/.

#include <array>
#include <vector>

#include "wire/engine.hpp"
#include "wire/message.hpp"

namespace vesk::wire {

template <class Kind>
struct BodyEntry {
    const BodyOps* ops = nullptr;
    ReadResult<void*> (*read)(json::Value&&) = nullptr;
    std::vector<Message<Kind>> (*samples)() = nullptr;
};

namespace engine {
template <class B>
inline const BodyOps body_ops_of{
    [](void* p) { delete static_cast<B*>(p); },
    [](const void* p) -> void* { return new B(*static_cast<const B*>(p)); },
    [](const void* a, const void* b) { return *static_cast<const B*>(a) == *static_cast<const B*>(b); },
    [](json::Writer& w, const void* p) { write_fields(w, *static_cast<const B*>(p)); },
    [](std::string& out, const void* p) { diag_record(out, *static_cast<const B*>(p)); },
};

template <class B>
ReadResult<void*> read_body(json::Value&& v) {
    auto r = read_record<B>(std::move(v));
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<void*>(new B(std::move(*r)));
}

template <class Kind, class B>
std::vector<Message<Kind>> body_samples() {
    std::vector<Message<Kind>> out;
    for (auto& s : record_samples<B>()) out.emplace_back(std::move(s));
    return out;
}
}  // namespace engine

template <class Kind>
class BodyTable {
public:
    template <class B>
    void add() {
        static_assert(engine::fields_valid<B>(), "a field's presence does not fit its type");
        auto& e = entries[static_cast<std::size_t>(body_kind<B>())];
        e.ops = &engine::body_ops_of<B>;
        e.read = &engine::read_body<B>;
        e.samples = &engine::body_samples<Kind, B>;
    }
    const BodyEntry<Kind>& operator[](Kind k) const { return entries[static_cast<std::size_t>(k)]; }

    std::array<BodyEntry<Kind>, KindSet<Kind>::count> entries{};
};

// The filled tables (built once, on first use).
template <class Kind>
const BodyTable<Kind>& body_table();

}  // namespace vesk::wire

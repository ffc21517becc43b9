#pragma once
// The table that maps each kind of a message set to its described body.
// Each group file (wire/messages/<group>.cpp, wire/requests/<group>.cpp)
// fills its rows with `table.add<msg::Attached>();`. Internal to wire/.

#include <array>
#include <memory>
#include <vector>

#include "wire/engine.hpp"
#include "wire/message.hpp"

namespace vesk::wire {

template <class Kind>
struct BodyEntry {
    const BodyOps* ops = nullptr;
    // Reads the body straight from checked text: at its `{`, or (array
    // form) inside the array after the tag.
    ReadResult<void*> (*pull)(pull::Pull&, bool array_form) = nullptr;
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
ReadResult<void*> pull_body(pull::Pull& p, bool array_form) {
    auto body = std::make_unique<B>();
    bool ok = array_form ? pull::read_record_elements(p, *body, false) : pull::read_record_object(p, *body, "type");
    if (!ok) return std::unexpected(p.r.take_error().message);
    return static_cast<void*>(body.release());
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
        e.pull = &engine::pull_body<B>;
        e.samples = &engine::body_samples<Kind, B>;
    }
    const BodyEntry<Kind>& operator[](Kind k) const { return entries[static_cast<std::size_t>(k)]; }

    std::array<BodyEntry<Kind>, KindSet<Kind>::count> entries{};
};

// The filled tables (built once, on first use).
template <class Kind>
const BodyTable<Kind>& body_table();

}  // namespace vesk::wire

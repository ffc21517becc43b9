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

// Where the body's reader starts.
enum class BodyAt : std::uint8_t {
    object,     // at the object's `{`; the tag, among the members, is stepped over
    elements,   // inside the array form, after the tag
    after_tag,  // inside the object, after its first member (the tag); a second tag is refused
};

template <class Kind>
struct BodyEntry {
    const BodyOps* ops = nullptr;
    // Reads the body straight from the text.
    ReadResult<void*> (*pull)(pull::Pull&, BodyAt at) = nullptr;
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

inline constexpr std::string_view tag_member = "type";

template <class B>
ReadResult<void*> pull_body(pull::Pull& p, BodyAt at) {
    auto body = std::make_unique<B>();
    bool ok = false;
    switch (at) {
        case BodyAt::object: ok = pull::read_record_object(p, *body, tag_member); break;
        case BodyAt::elements: ok = pull::read_record_elements(p, *body, false); break;
        case BodyAt::after_tag:
            ok = pull::read_record_members(p, *body, false, tag_member, pull::TagMember::duplicate);
            break;
    }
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

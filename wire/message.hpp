#pragma once
// A message set: a kind index and the body of that kind, tagged by `type`.
// ServerMessage and ClientMessage are the two sets; both are read and
// written with the same code, so the daemon and the clients share it.
//
// A body is a described struct with `static constexpr Kind kind`; build a
// message from it (`ServerMessage m = msg::Attached{id};`) and look at it with
// `m.get<msg::Attached>()` (null when the kind differs).

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "util/error.hpp"
#include "wire/json.hpp"
#include "wire/json_writer.hpp"

namespace vesk::wire {

// Count, unknown kind and type name of a message set (specialised per set).
template <class Kind>
struct KindSet;

// What a message set needs of a body type, behind one pointer.
struct BodyOps {
    void (*destroy)(void*);
    void* (*clone)(const void*);
    bool (*equal)(const void*, const void*);
    void (*write_members)(json::Writer&, const void*);  // the members after the tag
    void (*diagnostic)(std::string&, const void*);      // "Attached { session_id: ... }"
};

// The ops of the body registered for a kind; null when the kind has no
// described body yet (its rest is then kept as raw JSON).
template <class Kind>
const BodyOps* body_ops(Kind k);
// Whether a kind has named fields (0 for the kinds without any).
// Declared per set in server_message.hpp / client_message.hpp.

// The ops of a body kept as raw JSON.
const BodyOps& raw_body_ops();

// The kind a body type stands for: its `static constexpr ... kind`, or
// `message_kind` for a body that has a field named `kind` of its own.
template <class B, class Kind>
concept BodyOf = (requires { B::message_kind; } && std::is_same_v<std::remove_cv_t<decltype(B::message_kind)>, Kind>) ||
                 (requires { B::kind; } && std::is_same_v<std::remove_cv_t<decltype(B::kind)>, Kind>);

template <class B>
constexpr auto body_kind() {
    if constexpr (requires { B::message_kind; }) return B::message_kind;
    else return B::kind;
}

template <class Kind>
class Message {
public:
    Message() = default;  // Unknown
    // A kind without a described body: its members are kept as raw JSON.
    explicit Message(Kind k, json::Value raw = json::Value(json::Object{}));

    template <BodyOf<Kind> B>
    Message(B body) : kind_(body_kind<B>()) {
        ops_ = body_ops(kind_);
        if (!ops_) std::abort();  // the body type was never added to its group's table
        body_ = new B(std::move(body));
    }

    Message(const Message& o);
    Message(Message&& o) noexcept : kind_(o.kind_), body_(std::exchange(o.body_, nullptr)), ops_(o.ops_) {}
    Message& operator=(Message o) noexcept {
        std::swap(kind_, o.kind_);
        std::swap(body_, o.body_);
        std::swap(ops_, o.ops_);
        return *this;
    }
    ~Message();

    Kind kind() const { return kind_; }

    template <class B>
    const B* get() const {
        return kind_ == body_kind<B>() && ops_ != &raw_body_ops() ? static_cast<const B*>(body_) : nullptr;
    }
    template <class B>
    B* get() {
        return kind_ == body_kind<B>() && ops_ != &raw_body_ops() ? static_cast<B*>(body_) : nullptr;
    }
    // The kept members of a kind whose body is not described yet.
    const json::Value* raw() const;

    bool operator==(const Message& o) const;

    // The message's members after its tag (used by the writers).
    void write_members(json::Writer& w) const;
    // "Attached { session_id: ... }", "KeepaliveAck", "Unknown".
    std::string diagnostic_text() const;

    // Takes ownership of a body built by the engine (internal).
    static Message adopt(Kind k, void* body, const BodyOps* ops) {
        Message m;
        m.kind_ = k;
        m.body_ = body;
        m.ops_ = ops;
        return m;
    }

private:
    Kind kind_ = KindSet<Kind>::unknown;
    void* body_ = nullptr;
    const BodyOps* ops_ = nullptr;
};

// A message that could not be read. `kind` is set when the tag had already
// been read, so a caller waiting for another kind may drop the message.
template <class Kind>
struct MessageError {
    std::string text;  // e.g. "missing field `session_id`" or "... at line 1 column 3"
    std::optional<Kind> kind;
    Error error() const { return Error(text); }
};

}  // namespace vesk::wire

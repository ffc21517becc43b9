// The envelope shared by both message sets. A frame whose tag `type` comes
// first (as every writer of ours puts it) is read in one pass: the body of
// the kind straight from the text by the pull reader, no tree in between.
// Anything else, and every frame that fails, is read again in two passes:
// the first checks the whole text and finds the tag anywhere in an object
// (or first in an array), the second reads the body. The errors are those
// of the two passes alone, so that a syntax error further on wins over a
// wrong value before it, as with a tree.

#include <fmt/format.h>

#include "wire/body_table.hpp"
#include "wire/client_message.hpp"
#include "wire/json_reader.hpp"
#include "wire/server_message.hpp"
#include "wire/text.hpp"
#include "wire/two_pass.hpp"

namespace vesk::wire {

const BodyOps& raw_body_ops() {
    static const BodyOps ops{
        [](void* p) { delete static_cast<json::Value*>(p); },
        [](const void* p) -> void* { return new json::Value(*static_cast<const json::Value*>(p)); },
        [](const void* a, const void* b) { return *static_cast<const json::Value*>(a) == *static_cast<const json::Value*>(b); },
        [](json::Writer& w, const void* p) {
            if (auto* o = static_cast<const json::Value*>(p)->get<json::Object>()) {
                for (const auto& [k, v] : *o) {
                    w.key(k);
                    json::write_value_in_order(w, v);  // kept as received
                }
            }
        },
        [](std::string&, const void*) {},
    };
    return ops;
}

template <class Kind>
const BodyOps* body_ops(Kind k) {
    return body_table<Kind>()[k].ops;
}

template <class Kind>
Message<Kind>::Message(Kind k, json::Value raw) : kind_(k) {
    if (k == KindSet<Kind>::unknown) return;
    ops_ = &raw_body_ops();
    body_ = new json::Value(std::move(raw));
}

template <class Kind>
Message<Kind>::Message(const Message& o) : kind_(o.kind_), ops_(o.ops_) {
    if (o.body_) body_ = o.ops_->clone(o.body_);
}

template <class Kind>
Message<Kind>::~Message() {
    if (body_) ops_->destroy(body_);
}

template <class Kind>
const json::Value* Message<Kind>::raw() const {
    return ops_ == &raw_body_ops() ? static_cast<const json::Value*>(body_) : nullptr;
}

template <class Kind>
bool Message<Kind>::operator==(const Message& o) const {
    if (kind_ != o.kind_ || ops_ != o.ops_) return false;
    if (!body_ || !o.body_) return body_ == o.body_;
    return ops_->equal(body_, o.body_);
}

template <class Kind>
void Message<Kind>::write_members(json::Writer& w) const {
    if (body_) ops_->write_members(w, body_);
}

template <class Kind>
std::string Message<Kind>::diagnostic_text() const {
    std::string out;
    if (body_ && ops_ != &raw_body_ops()) ops_->diagnostic(out, body_);
    else out = kind_name(kind_);
    return out;
}

namespace {

using json::detail::Reader;

template <class Kind>
using Parsed = std::expected<Message<Kind>, MessageError<Kind>>;

template <class Kind>
std::unexpected<MessageError<Kind>> syntax(Reader& r) {
    return std::unexpected(MessageError<Kind>{r.take_error().text(), std::nullopt});
}

template <class Kind>
std::unexpected<MessageError<Kind>> syntax(Reader& r, std::string message) {
    r.fail(std::move(message));
    return syntax<Kind>(r);
}

// The tag value at the cursor: a JSON string, decoded. Other values fail
// with the variant-identifier error (maps and sequences are not read).
template <class Kind>
std::expected<std::string, MessageError<Kind>> read_tag(Reader& r) {
    auto c = r.peek_nonblank();
    if (!c) return syntax<Kind>(r, "EOF while parsing a value");
    std::string tag;
    if (*c == '"') {
        if (!r.string(tag)) return syntax<Kind>(r);
        return tag;
    }
    if (*c == '{') return syntax<Kind>(r, "invalid type: map, expected variant identifier");
    if (*c == '[') return syntax<Kind>(r, "invalid type: sequence, expected variant identifier");
    json::Value v;
    if (!r.value(v)) return syntax<Kind>(r);
    r.fail_after(fmt::format("invalid type: {}, expected variant identifier", describe_unexpected(v)));
    return syntax<Kind>(r);
}

template <class Kind>
Parsed<Kind> read_in_two_passes(std::string_view text, Kind (*visit)(std::string_view)) {
    Reader r(text);
    auto c = r.peek_nonblank();
    if (!c) return syntax<Kind>(r, "EOF while parsing a value");
    std::optional<Kind> kind;
    // The first pass checks the whole text and finds the tag; the body is
    // then read straight from the text, from `body_start`.
    std::size_t body_start = r.position();
    bool array_form = *c == '[';
    std::size_t rest_count = 0;  // array form: the elements after the tag
    if (*c == '{') {
        if (!r.enter()) return syntax<Kind>(r);
        r.advance();
        bool first = true;
        for (;;) {
            c = r.peek_nonblank();
            if (!c) return syntax<Kind>(r, "EOF while parsing an object");
            if (first && *c == '}') {
                r.advance();
                break;
            }
            first = false;
            if (*c != '"') return syntax<Kind>(r, "key must be a string");
            std::string key;
            if (!r.string(key)) return syntax<Kind>(r);
            c = r.peek_nonblank();
            if (!c) return syntax<Kind>(r, "EOF while parsing an object");
            if (*c != ':') return syntax<Kind>(r, "expected `:`");
            r.advance();
            if (key == "type") {
                if (kind) return syntax<Kind>(r, "duplicate field `type`");
                auto tag = read_tag<Kind>(r);
                if (!tag) return std::unexpected(std::move(tag.error()));
                kind = visit(*tag);
            } else if (!r.skip()) {
                return syntax<Kind>(r);
            }
            c = r.peek_nonblank();
            if (!c) return syntax<Kind>(r, "EOF while parsing an object");
            if (*c == '}') {
                r.advance();
                break;
            }
            if (*c != ',') return syntax<Kind>(r, "expected `,` or `}`");
            r.advance();
            if (r.peek_nonblank() == '}') return syntax<Kind>(r, "trailing comma");
        }
        r.leave();
        if (!kind) {
            r.fail_after("missing field `type`");
            return syntax<Kind>(r);
        }
    } else if (*c == '[') {
        if (!r.enter()) return syntax<Kind>(r);
        r.advance();
        c = r.peek_nonblank();
        if (c == ']') {
            r.advance();
            r.fail_after("missing field `type`");
            return syntax<Kind>(r);
        }
        auto tag = read_tag<Kind>(r);
        if (!tag) return std::unexpected(std::move(tag.error()));
        kind = visit(*tag);
        body_start = r.position();
        for (;;) {
            c = r.peek_nonblank();
            if (!c) return syntax<Kind>(r, "EOF while parsing a list");
            if (*c == ']') {
                r.advance();
                break;
            }
            if (*c != ',') return syntax<Kind>(r, "expected `,` or `]`");
            r.advance();
            if (r.peek_nonblank() == ']') return syntax<Kind>(r, "trailing comma");
            if (!r.skip()) return syntax<Kind>(r);
            ++rest_count;
        }
        r.leave();
    } else if (*c == '"' || *c == '-' || (*c >= '0' && *c <= '9') || *c == 't' || *c == 'f' || *c == 'n') {
        json::Value v;
        if (!r.value(v)) return syntax<Kind>(r);
        r.fail_after(fmt::format("invalid type: {}, expected internally tagged enum {}", describe_unexpected(v),
                                 KindSet<Kind>::type_name));
        return syntax<Kind>(r);
    } else {
        return syntax<Kind>(r, "expected value");
    }

    // The body: no position from here on; the error carries the kind.
    Message<Kind> message;
    const auto& entry = body_table<Kind>()[*kind];
    if (entry.pull) {
        Reader body_reader(text);
        body_reader.seek(body_start);
        if (array_form) body_reader.enter();
        wire::pull::Pull p{body_reader, true};
        auto body = entry.pull(p, array_form ? BodyAt::elements : BodyAt::object);
        if (!body) return std::unexpected(MessageError<Kind>{std::move(body.error()), kind});
        message = Message<Kind>::adopt(*kind, *body, entry.ops);
    } else {
        // The unknown kind and kinds without fields: members are dropped.
        if (array_form && rest_count > 0)
            return std::unexpected(MessageError<Kind>{
                fmt::format("invalid length {}, expected 0 elements in sequence", rest_count), kind});
        message = Message<Kind>(*kind);
    }
    if (r.peek_nonblank()) {
        r.fail("trailing characters");
        return syntax<Kind>(r);
    }
    return message;
}

// The members after the tag of a kind without a body: checked and dropped;
// a second tag is refused.
bool skip_members_after_tag(Reader& r) {
    for (;;) {
        auto c = r.peek_nonblank();
        if (c == '}') {
            r.advance();
            r.leave();
            return true;
        }
        if (c != ',') return false;
        r.advance();
        if (r.peek_nonblank() != '"') return false;
        std::string_view key;
        if (!r.string_view(key) || key == engine::tag_member) return false;
        if (r.peek_nonblank() != ':') return false;
        r.advance();
        if (!r.skip()) return false;
    }
}

// A frame `{"type": "<kind>", ...}` read in one pass; none for any other
// form and for any fault (the two passes then name it).
template <class Kind>
std::optional<Message<Kind>> read_in_one_pass(std::string_view text, Kind (*visit)(std::string_view)) {
    Reader r(text);
    if (r.peek_nonblank() != '{' || !r.enter()) return std::nullopt;
    r.advance();
    std::string_view key, tag;
    if (r.peek_nonblank() != '"' || !r.string_view(key) || key != engine::tag_member) return std::nullopt;
    if (r.peek_nonblank() != ':') return std::nullopt;
    r.advance();
    if (r.peek_nonblank() != '"' || !r.string_view(tag)) return std::nullopt;
    Kind kind = visit(tag);
    const auto& entry = body_table<Kind>()[kind];
    Message<Kind> message;
    if (entry.pull) {
        wire::pull::Pull p{r, true};
        auto body = entry.pull(p, BodyAt::after_tag);
        if (!body) return std::nullopt;
        message = Message<Kind>::adopt(kind, *body, entry.ops);
    } else {
        if (!skip_members_after_tag(r)) return std::nullopt;
        message = Message<Kind>(kind);
    }
    if (r.peek_nonblank()) return std::nullopt;
    return message;
}

template <class Kind>
Parsed<Kind> read_envelope(std::string_view text, Kind (*visit)(std::string_view)) {
    if (auto m = read_in_one_pass(text, visit)) return std::move(*m);
    return read_in_two_passes(text, visit);
}

template <class Kind>
std::string write_message(const Message<Kind>& m, json::Layout layout) {
    std::string out;
    json::Writer w(out, layout);
    w.begin_object();
    w.key("type");
    w.string(m.kind() == KindSet<Kind>::unknown ? std::string_view("unknown") : wire_name(m.kind()));
    m.write_members(w);
    w.end_object();
    return out;
}

}  // namespace

std::expected<ServerMessage, ServerMessageError> parse_server_message(std::string_view text) {
    return read_envelope<ServerKind>(text, &visit_server_message_tag);
}

std::string write_server_message(const ServerMessage& m, json::Layout layout) { return write_message(m, layout); }

std::expected<ClientMessage, ClientMessageError> parse_client_message(std::string_view text) {
    return read_envelope<RequestKind>(text, &visit_client_message_tag);
}

std::string serialize_client_message(const ClientMessage& m, json::Layout layout) { return write_message(m, layout); }

namespace detail {
std::expected<ServerMessage, ServerMessageError> parse_server_message_in_two_passes(std::string_view text) {
    return read_in_two_passes<ServerKind>(text, &visit_server_message_tag);
}
std::expected<ClientMessage, ClientMessageError> parse_client_message_in_two_passes(std::string_view text) {
    return read_in_two_passes<RequestKind>(text, &visit_client_message_tag);
}
}  // namespace detail

template class Message<ServerKind>;
template class Message<RequestKind>;
template const BodyOps* body_ops<ServerKind>(ServerKind);
template const BodyOps* body_ops<RequestKind>(RequestKind);

}  // namespace vesk::wire

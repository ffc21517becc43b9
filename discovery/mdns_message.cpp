#include "discovery/mdns_message.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace vesk::discovery::mdns {
namespace {

constexpr std::size_t header_bytes = 12;
constexpr std::uint16_t top_bit = 0x8000;
// A name read through more pointers than this is refused even though every
// pointer points back; a name of 255 bytes has at most 127 labels.
constexpr int max_pointers = 128;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t at() const { return at_; }
    std::size_t left() const { return bytes_.size() - at_; }

    std::optional<std::uint8_t> u8() {
        if (left() < 1) return std::nullopt;
        return bytes_[at_++];
    }
    std::optional<std::uint16_t> u16() {
        if (left() < 2) return std::nullopt;
        auto v = static_cast<std::uint16_t>(bytes_[at_] << 8 | bytes_[at_ + 1]);
        at_ += 2;
        return v;
    }
    std::optional<std::uint32_t> u32() {
        auto hi = u16();
        auto lo = hi ? u16() : std::nullopt;
        if (!lo) return std::nullopt;
        return static_cast<std::uint32_t>(*hi) << 16 | *lo;
    }
    std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
        if (left() < n) return std::nullopt;
        auto s = bytes_.subspan(at_, n);
        at_ += n;
        return s;
    }

    // A name at the present place, following compression pointers; the
    // reader moves past the name's bytes here (up to its first pointer).
    Result<Name> name() {
        Name out;
        std::size_t wire_bytes = 1;  // the root
        std::size_t pos = at_;
        std::optional<std::size_t> resume;
        int pointers = 0;
        // Where the present run of labels began: a pointer must point before it.
        std::size_t run_start = pos;
        for (;;) {
            if (pos >= bytes_.size()) return std::unexpected(Error("a name runs past the end of the message"));
            std::uint8_t len = bytes_[pos];
            if ((len & 0xC0) == 0xC0) {
                if (pos + 1 >= bytes_.size()) return std::unexpected(Error("a compression pointer is cut off"));
                std::size_t target = static_cast<std::size_t>(len & 0x3F) << 8 | bytes_[pos + 1];
                if (target >= run_start) return std::unexpected(Error("a compression pointer does not point back"));
                if (++pointers > max_pointers) return std::unexpected(Error("a name follows too many compression pointers"));
                if (!resume) resume = pos + 2;
                pos = target;
                run_start = target;
                continue;
            }
            if ((len & 0xC0) != 0) return std::unexpected(Error(fmt::format("a label has the unknown kind {:#04x}", len & 0xC0)));
            if (len == 0) {
                at_ = resume ? *resume : pos + 1;
                return out;
            }
            wire_bytes += 1 + len;
            if (wire_bytes > max_name_bytes) return std::unexpected(Error("a name is longer than 255 bytes"));
            if (pos + 1 + len > bytes_.size()) return std::unexpected(Error("a label runs past the end of the message"));
            out.emplace_back(reinterpret_cast<const char*>(bytes_.data() + pos + 1), len);
            pos += 1 + len;
        }
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

Error cut_off(std::string_view what) { return Error(fmt::format("the message ends inside {}", what)); }

Result<Question> read_question(Reader& r) {
    auto name = r.name();
    if (!name) return std::unexpected(name.error());
    auto t = r.u16();
    auto c = t ? r.u16() : std::nullopt;
    if (!c) return std::unexpected(cut_off("a question"));
    return Question{std::move(*name), *t, (*c & top_bit) != 0};
}

// The record's data, read within its stated length; names in it may point
// anywhere before them in the message.
Result<Record> read_record(Reader& r) {
    auto name = r.name();
    if (!name) return std::unexpected(name.error());
    Record rec;
    rec.name = std::move(*name);
    auto t = r.u16();
    auto c = t ? r.u16() : std::nullopt;
    auto ttl = c ? r.u32() : std::nullopt;
    auto length = ttl ? r.u16() : std::nullopt;
    if (!length) return std::unexpected(cut_off("a record"));
    rec.type = *t;
    rec.klass = *c & ~top_bit;
    rec.cache_flush = (*c & top_bit) != 0;
    rec.ttl = *ttl;
    if (r.left() < *length) return std::unexpected(Error("a record's data runs past the end of the message"));
    const std::size_t end = r.at() + *length;
    auto wrong_length = [&] {
        return std::unexpected(Error(fmt::format("a record of type {} has data of the wrong length", rec.type)));
    };
    switch (rec.type) {
    case type::a:
    case type::aaaa: {
        auto bytes = r.take(*length);
        if (rec.type == type::a && *length == 4) {
            Ipv4 v;
            std::copy(bytes->begin(), bytes->end(), v.begin());
            rec.data = v;
        } else if (rec.type == type::aaaa && *length == 16) {
            Ipv6 v;
            std::copy(bytes->begin(), bytes->end(), v.begin());
            rec.data = v;
        } else {
            return wrong_length();
        }
        break;
    }
    case type::ptr: {
        auto target = r.name();
        if (!target) return std::unexpected(target.error());
        rec.data = std::move(*target);
        break;
    }
    case type::srv: {
        Srv srv;
        auto p = r.u16();
        auto w = p ? r.u16() : std::nullopt;
        auto port = w ? r.u16() : std::nullopt;
        if (!port || r.at() > end) return wrong_length();
        srv.priority = *p;
        srv.weight = *w;
        srv.port = *port;
        auto target = r.name();
        if (!target) return std::unexpected(target.error());
        srv.target = std::move(*target);
        rec.data = std::move(srv);
        break;
    }
    case type::txt: {
        Txt txt;
        while (r.at() < end) {
            auto n = r.u8();
            if (!n || r.at() + *n > end) return wrong_length();
            auto s = r.take(*n);
            if (*n > 0) txt.strings.emplace_back(reinterpret_cast<const char*>(s->data()), s->size());
        }
        rec.data = std::move(txt);
        break;
    }
    default: {
        auto s = r.take(*length);
        rec.data = Opaque(s->begin(), s->end());
        break;
    }
    }
    if (r.at() != end) return wrong_length();
    return rec;
}

class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
        out_.push_back(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    void bytes(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
    template <std::size_t N>
    void bytes(const std::array<std::uint8_t, N>& a) {
        out_.insert(out_.end(), a.begin(), a.end());
    }
    void bytes(const Opaque& o) { out_.insert(out_.end(), o.begin(), o.end()); }

    Status name(const Name& n) {
        std::size_t total = 1;
        for (const auto& label : n) {
            if (label.empty()) return std::unexpected(Error("a name has an empty label"));
            if (label.size() > max_label_bytes)
                return std::unexpected(Error(fmt::format("the label \"{}\" is longer than 63 bytes", label)));
            total += 1 + label.size();
        }
        if (total > max_name_bytes) return std::unexpected(Error(fmt::format("the name \"{}\" is longer than 255 bytes", dotted(n))));
        for (const auto& label : n) {
            u8(static_cast<std::uint8_t>(label.size()));
            bytes(label);
        }
        u8(0);
        return {};
    }

    std::size_t size() const { return out_.size(); }
    void put16_at(std::size_t at, std::uint16_t v) {
        out_[at] = static_cast<std::uint8_t>(v >> 8);
        out_[at + 1] = static_cast<std::uint8_t>(v);
    }
    std::vector<std::uint8_t> done() && { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
};

Status write_record(Writer& w, const Record& rec) {
    if (auto ok = w.name(rec.name); !ok) return ok;
    w.u16(rec.type);
    w.u16(static_cast<std::uint16_t>(rec.klass | (rec.cache_flush ? top_bit : 0)));
    w.u32(rec.ttl);
    auto length_at = w.size();
    w.u16(0);
    Status written = std::visit(
        [&](const auto& d) -> Status {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, Name>) {
                return w.name(d);
            } else if constexpr (std::is_same_v<D, Srv>) {
                w.u16(d.priority);
                w.u16(d.weight);
                w.u16(d.port);
                return w.name(d.target);
            } else if constexpr (std::is_same_v<D, Txt>) {
                // An empty TXT record is one empty string.
                if (d.strings.empty()) w.u8(0);
                for (const auto& s : d.strings) {
                    if (s.size() > 255) return std::unexpected(Error("a TXT string is longer than 255 bytes"));
                    w.u8(static_cast<std::uint8_t>(s.size()));
                    w.bytes(s);
                }
                return {};
            } else {
                w.bytes(d);
                return {};
            }
        },
        rec.data);
    if (!written) return written;
    auto length = w.size() - length_at - 2;
    if (length > 0xFFFF) return std::unexpected(Error("a record's data is too long"));
    w.put16_at(length_at, static_cast<std::uint16_t>(length));
    return {};
}

}  // namespace

Name name_of(std::string_view text) {
    Name out;
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    while (!text.empty()) {
        auto dot = text.find('.');
        out.emplace_back(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

std::string dotted(const Name& name) {
    std::string out;
    for (const auto& label : name) out += label + ".";
    return out.empty() ? "." : out;
}

bool same_name(const Name& a, const Name& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const std::string& x, const std::string& y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) { return lower(p) == lower(q); });
    });
}

Result<Message> read_message(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    if (bytes.size() < header_bytes) return std::unexpected(Error("the message is shorter than a DNS header"));
    Message m;
    m.id = *r.u16();
    m.flags = *r.u16();
    std::uint16_t counts[4];
    for (auto& c : counts) c = *r.u16();
    for (int i = 0; i < counts[0]; ++i) {
        auto q = read_question(r);
        if (!q) return std::unexpected(std::move(q).error().wrap(fmt::format("question {} of the message", i + 1)));
        m.questions.push_back(std::move(*q));
    }
    std::vector<Record>* sections[] = {&m.answers, &m.authorities, &m.additionals};
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < counts[s + 1]; ++i) {
            auto rec = read_record(r);
            if (!rec) return std::unexpected(std::move(rec).error().wrap(fmt::format("record {} of section {} of the message", i + 1, s + 2)));
            sections[s]->push_back(std::move(*rec));
        }
    }
    return m;
}

Result<std::vector<std::uint8_t>> write_message(const Message& m) {
    Writer w;
    w.u16(m.id);
    w.u16(m.flags);
    const std::size_t counts[] = {m.questions.size(), m.answers.size(), m.authorities.size(), m.additionals.size()};
    for (auto c : counts) {
        if (c > 0xFFFF) return std::unexpected(Error("a section holds more than 65535 entries"));
        w.u16(static_cast<std::uint16_t>(c));
    }
    for (const auto& q : m.questions) {
        if (auto ok = w.name(q.name); !ok) return std::unexpected(ok.error());
        w.u16(q.type);
        w.u16(static_cast<std::uint16_t>(class_in | (q.unicast_response ? top_bit : 0)));
    }
    for (const auto* section : {&m.answers, &m.authorities, &m.additionals})
        for (const auto& rec : *section)
            if (auto ok = write_record(w, rec); !ok) return std::unexpected(ok.error());
    if (w.size() > max_message_bytes) return std::unexpected(Error("the message is larger than one datagram"));
    return std::move(w).done();
}

std::optional<std::string> txt_value(const Txt& txt, std::string_view key) {
    for (const auto& s : txt.strings) {
        std::string_view k = std::string_view(s).substr(0, s.find('='));
        if (!std::equal(k.begin(), k.end(), key.begin(), key.end(), [](char p, char q) { return lower(p) == lower(q); })) continue;
        return s.find('=') == std::string::npos ? std::string() : s.substr(s.find('=') + 1);
    }
    return std::nullopt;
}

}  // namespace vesk::discovery::mdns

#include "wire/json_writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <charconv>

#include "util/env.hpp"
#include "util/utf8_lossy.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

namespace vesk::json {

namespace {
constexpr std::string_view indent_unit = "  ";
constexpr char hex_lower[] = "0123456789abcdef";

// 0: copy as is; otherwise the letter after the backslash ('u' for \u00XX).
constexpr std::array<char, 256> escape_table = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();
}  // namespace

void append_escaped(std::string& out, std::string_view s) {
    // Text that came from outside as bytes (a file name, a program's words)
    // may not be UTF-8; one invalid byte in a text frame ends the reader's
    // connection, so such text goes out with U+FFFD for each bad sequence.
    if (!is_valid_utf8(s)) {
        std::string valid = utf8_lossy(s);
        return append_escaped(out, valid);
    }
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char e = escape_table[static_cast<unsigned char>(s[i])];
        if (e == 0) continue;
        out.append(s.substr(run, i - run));
        out += '\\';
        out += e;
        if (e == 'u') {
            auto c = static_cast<unsigned char>(s[i]);
            out += "00";
            out += hex_lower[c >> 4];
            out += hex_lower[c & 0xF];
        }
        run = i + 1;
    }
    out.append(s.substr(run));
    out += '"';
}

std::string float_text(double d, bool single) {
    if (!std::isfinite(d)) return "null";
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    auto sd = wire::shortest_digits(d, single);
    int e = sd.exponent;
    if (e >= -5 && e <= 15) return wire::fixed_notation(sd);
    std::string out = sd.negative ? "-" : "";
    const std::string& g = sd.digits;
    out += g[0];
    if (g.size() > 1) {
        out += '.';
        out += g.substr(1);
    }
    out += e < 0 ? "e-" : "e+";
    out += std::to_string(e < 0 ? -e : e);
    return out;
}

void Writer::newline_indent() {
    out_ += '\n';
    for (std::size_t i = 0; i < levels_.size(); ++i) out_ += indent_unit;
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& l = levels_.back();
    if (!l.first) out_ += ',';
    l.first = false;
    if (layout_ == Layout::pretty) newline_indent();
}

void Writer::key(std::string_view k) {
    before_value();
    append_escaped(out_, k);
    out_ += layout_ == Layout::pretty ? ": " : ":";
    after_key_ = true;
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    levels_.push_back({true, true});
}

void Writer::end_object() {
    bool had = !levels_.back().first;
    levels_.pop_back();
    if (had && layout_ == Layout::pretty) newline_indent();
    out_ += '}';
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    levels_.push_back({true, false});
}

void Writer::end_array() {
    bool had = !levels_.back().first;
    levels_.pop_back();
    if (had && layout_ == Layout::pretty) newline_indent();
    out_ += ']';
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::uint(std::uint64_t u) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    out_.append(buf, r.ptr);
}

void Writer::sint(std::int64_t i) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
}

void Writer::number(double d, bool single) {
    before_value();
    out_ += float_text(d, single);
}

void Writer::string(std::string_view s) {
    before_value();
    append_escaped(out_, s);
}

namespace {
void write_any(Writer& w, const Value& v, bool sort_keys) {
    switch (v.kind()) {
        case Value::Kind::Null: w.null(); break;
        case Value::Kind::Bool: w.boolean(*v.get<bool>()); break;
        case Value::Kind::UInt: w.uint(*v.get<std::uint64_t>()); break;
        case Value::Kind::Int: w.sint(*v.get<std::int64_t>()); break;
        case Value::Kind::Float: w.number(*v.get<double>()); break;
        case Value::Kind::String: w.string(*v.get<std::string>()); break;
        case Value::Kind::Array:
            w.begin_array();
            for (const auto& e : *v.get<Array>()) write_any(w, e, sort_keys);
            w.end_array();
            break;
        case Value::Kind::Object: {
            const auto& members = *v.get<Object>();
            std::vector<const Member*> order;
            order.reserve(members.size());
            for (const auto& m : members) order.push_back(&m);
            if (sort_keys)
                std::stable_sort(order.begin(), order.end(),
                                 [](const Member* a, const Member* b) { return a->first < b->first; });
            w.begin_object();
            for (const Member* m : order) {
                w.key(m->first);
                write_any(w, m->second, sort_keys);
            }
            w.end_object();
            break;
        }
    }
}
}  // namespace

void write_value(Writer& w, const Value& v) { write_any(w, v, true); }
void write_value_in_order(Writer& w, const Value& v) { write_any(w, v, false); }

}  // namespace vesk::json

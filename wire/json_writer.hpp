#pragma once
// JSON text writer: compact (no blanks) or pretty (two spaces per level).
// Writes straight into the caller's buffer; one writer per text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::json {

struct Value;

enum class Layout : std::uint8_t { compact, pretty };

class Writer {
public:
    explicit Writer(std::string& out, Layout layout = Layout::compact) : out_(out), layout_(layout) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member of the innermost object.
    void key(std::string_view k);

    void null();
    void boolean(bool b);
    void uint(std::uint64_t u);
    void sint(std::int64_t i);
    // Fixed form for exponents -5..15, else 1e+16; not finite gives null. With `single`, the
    // shortest digits of the 32-bit float.
    void number(double d, bool single = false);
    void string(std::string_view s);

    Layout layout() const { return layout_; }

private:
    void before_value();
    void newline_indent();

    struct Level {
        bool first = true;
        bool is_object = false;
    };
    std::string& out_;
    Layout layout_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

// Appends `s` as a quoted JSON string with the wire escapes.
void append_escaped(std::string& out, std::string_view s);
// The float text of written values: "0.0", "1e+16", "0.00001", "1.5".
std::string float_text(double d, bool single = false);
// Writes a free-form value; object members in ascending byte order of keys.
void write_value(Writer& w, const Value& v);
// Writes a value with its object members in their stored order.
void write_value_in_order(Writer& w, const Value& v);

}  // namespace vesk::json

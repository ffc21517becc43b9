#pragma once
// The JSON reader's cursor, shared by the value parser and the message
// envelopes (which read their tag straight from the text). Internal to wire/.

#include <optional>
#include <string>
#include <string_view>

#include "wire/json.hpp"

namespace vesk::json::detail {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Skips space, tab, line feed and carriage return; returns the next
    // character or nullopt at the end.
    std::optional<char> peek_nonblank() {
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
        if (pos_ >= text_.size()) return std::nullopt;
        return text_[pos_];
    }
    std::size_t position() const { return pos_; }
    bool at_end() const { return pos_ >= text_.size(); }
    void advance() { ++pos_; }

    // Reads one whole value at the cursor (after blanks).
    bool value(Value& out);
    // Checks one whole value at the cursor and steps over it, keeping
    // nothing; the same errors as `value`.
    bool skip();
    // Reads a string at the cursor (at its opening quote) as a view: into
    // the text when it has no escapes, else into a buffer of the reader,
    // valid until the next string is read.
    bool string_view(std::string_view& out);
    // Moves the cursor to a position met before (a second pass).
    void seek(std::size_t position) { pos_ = position; }
    // Reads a string at the cursor, which must be at the opening quote,
    // into `out` (one allocation at most: its room is taken before).
    bool string(std::string& out);
    // Takes one nesting level; fails with "recursion limit exceeded".
    bool enter();
    void leave() { ++budget_; }

    // Records a syntax error at the cursor; always returns false.
    bool fail(std::string message);
    // Records a syntax error at the character the cursor has just passed.
    bool fail_after(std::string message);
    SyntaxError take_error() { return std::move(error_); }

private:
    static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    // The end of the plain run (printable ASCII but `"` and `\`, valid
    // UTF-8) starting at `i`.
    std::size_t plain_run(std::size_t i) const;
    // Decodes the rest of a string whose plain run ends at `pos_` (an
    // escape, a fault or the end), appending to `out`.
    bool decode_rest(std::string& out);
    bool literal(std::string_view word, Value v, Value& out);
    bool number(Value& out);
    bool array(Value& out);
    bool object(Value& out);
    bool escape(std::string& out);
    bool hex4(unsigned& out);
    void position_at(std::size_t index);

    std::string_view text_;
    std::size_t pos_ = 0;
    int budget_ = max_nesting + 1;
    SyntaxError error_;
    bool discard_ = false;  // inside skip(): containers keep nothing
    std::string scratch_;   // strings read by skip() and string_view()
};

}  // namespace vesk::json::detail

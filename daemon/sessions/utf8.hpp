#pragma once
// Terminal output arrives in arbitrary chunks; clients need valid UTF-8 in
// every frame. Utf8Carry turns a byte stream into valid text chunk by chunk:
// a character split across two reads is held back and finished by the next
// one, and bytes that can never form a character become U+FFFD (one per
// maximal invalid subpart, as Unicode recommends).

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::daemon {

class Utf8Carry {
public:
    // Appends the text of `bytes` to `out`, holding back an unfinished
    // character at the end.
    void feed(std::string_view bytes, std::string& out);
    // The same for the bytes of `text` from `from` on, in place: a character
    // held from before is put in front of them, an unfinished one at the end
    // is cut off and held. Valid text (the common case) is not copied.
    void clean(std::string& text, std::size_t from);
    // End of the stream: an unfinished character becomes U+FFFD.
    void finish(std::string& out);
    std::size_t held() const { return held_len_; }
    // The bytes of the unfinished character (feeding them to a fresh carry
    // takes the stream up again).
    std::string_view held_bytes() const { return {reinterpret_cast<const char*>(held_), held_len_}; }

private:
    unsigned char held_[4]{};
    std::size_t held_len_ = 0;
};

}  // namespace vesk::daemon

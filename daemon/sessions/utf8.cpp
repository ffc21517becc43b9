#include "daemon/sessions/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vesk::daemon {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

enum class Step { valid, invalid, unfinished };

struct Decoded {
    Step step;
    std::size_t length;  // bytes of the character, of the invalid subpart, or seen so far
};

// Looks at the character starting at p[0] (n > 0 bytes available).
Decoded decode_one(const unsigned char* p, std::size_t n) {
    unsigned char b = p[0];
    if (b < 0x80) return {Step::valid, 1};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {Step::invalid, 1};
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= n) return {Step::unfinished, i};
        unsigned char c = p[i];
        unsigned char min = i == 1 ? lo : 0x80;
        unsigned char max = i == 1 ? hi : 0xBF;
        if (c < min || c > max) return {Step::invalid, i};
    }
    return {Step::valid, need};
}

// The length of the valid text at the start of p[0..n); `stop` is what
// ends it there: valid at the end of the bytes, else the character that is
// invalid or unfinished.
std::size_t valid_prefix(const unsigned char* p, std::size_t n, Decoded& stop) {
    std::size_t i = 0;
    while (i < n) {
        // Terminal output is mostly ASCII: skip it 32 bytes at a time (four
        // words whose high bits are tested together), then a word at a time.
        while (i + 32 <= n) {
            std::uint64_t w[4];
            std::memcpy(w, p + i, sizeof w);
            if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) break;
            i += 32;
        }
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        stop = decode_one(p + i, n - i);
        if (stop.step != Step::valid) return i;
        i += stop.length;
    }
    stop = {Step::valid, 0};
    return n;
}

}  // namespace

void Utf8Carry::clean(std::string& text, std::size_t from) {
    if (held_len_ > 0) {
        // Rare: a character split across two reads. Checking the joined
        // bytes is the same as finishing the held ones first.
        text.insert(from, reinterpret_cast<const char*>(held_), held_len_);
        held_len_ = 0;
    }
    auto p = reinterpret_cast<const unsigned char*>(text.data()) + from;
    std::size_t n = text.size() - from;
    Decoded stop;
    std::size_t valid = valid_prefix(p, n, stop);
    if (stop.step == Step::valid) return;
    if (stop.step == Step::unfinished) {
        std::memcpy(held_, p + valid, n - valid);
        held_len_ = n - valid;
        text.resize(from + valid);
        return;
    }
    // Invalid bytes: the rest is rebuilt with their replacements.
    std::string out;
    out.reserve(text.size() + 16);
    out.append(text, 0, from + valid);
    feed(std::string_view(text).substr(from + valid), out);
    text.swap(out);
}

void Utf8Carry::feed(std::string_view bytes, std::string& out) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    std::size_t i = 0;

    if (held_len_ > 0 && n > 0) {
        unsigned char joined[4];
        std::memcpy(joined, held_, held_len_);
        std::size_t extra = std::min<std::size_t>(4 - held_len_, n);
        std::memcpy(joined + held_len_, p, extra);
        auto d = decode_one(joined, held_len_ + extra);
        if (d.step == Step::unfinished) {
            std::memcpy(held_ + held_len_, p, extra);
            held_len_ += extra;
            return;
        }
        if (d.step == Step::valid) out.append(reinterpret_cast<const char*>(joined), d.length);
        else out.append(replacement);
        i = d.length - held_len_;
        held_len_ = 0;
    }

    std::size_t run = i;  // start of the valid bytes not yet copied
    while (i < n) {
        Decoded stop;
        i += valid_prefix(p + i, n - i, stop);
        if (stop.step == Step::valid) break;
        out.append(bytes.data() + run, i - run);
        if (stop.step == Step::unfinished) {
            std::memcpy(held_, p + i, n - i);
            held_len_ = n - i;
            return;
        }
        out.append(replacement);
        i += stop.length;
        run = i;
    }
    out.append(bytes.data() + run, n - run);
}

void Utf8Carry::finish(std::string& out) {
    if (held_len_ > 0) out.append(replacement);
    held_len_ = 0;
}

}  // namespace vesk::daemon

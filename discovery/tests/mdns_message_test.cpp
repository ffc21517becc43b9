// The DNS message reader against malformed packets (each an error, never a
// crash or a loop), and the records our responder writes read back whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/mdns_message.hpp"

namespace vesk::discovery::mdns {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes header(int questions, int answers) {
    return {0, 0, 0x84, 0, 0, static_cast<std::uint8_t>(questions), 0, static_cast<std::uint8_t>(answers), 0, 0, 0, 0};
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// "_vesk._tcp.local" at offset 12 when it follows the header.
Bytes service_name() { return text("\x05_vesk\x04_tcp\x05local") + Bytes{0}; }
Bytes ptr_tail() { return {0, 12, 0, 1}; }
// type, class, TTL and the data's length of an answer
Bytes record_head(std::uint16_t type, std::uint16_t length) {
    return {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1, 0, 0, 0, 120,
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}
Bytes labels(int count, int length) {
    Bytes out;
    for (int i = 0; i < count; ++i) out = out + Bytes{static_cast<std::uint8_t>(length)} + Bytes(length, 'a');
    return out;
}

struct Malformed {
    const char* what;
    Bytes bytes;
    const char* error;  // a part of the error's text
};

TEST(MdnsMessage, MalformedPacketsAreErrors) {
    const Malformed cases[] = {
        {"empty", {}, "shorter than a DNS header"},
        {"a header cut short", Bytes{0, 0, 0, 0, 0, 1}, "shorter than a DNS header"},
        {"a question announced, none there", header(1, 0), "runs past the end"},
        {"a label cut short", header(1, 0) + text("\x05_ve"), "runs past the end"},
        {"a name without its end", header(1, 0) + text("\x05_vesk"), "runs past the end"},
        {"a question without type and class", header(1, 0) + service_name(), "ends inside a question"},
        {"a pointer to itself", header(1, 0) + Bytes{0xC0, 12} + ptr_tail(), "does not point back"},
        {"a pointer forward", header(1, 0) + Bytes{0xC0, 30} + ptr_tail() + service_name(), "does not point back"},
        {"a pointer out of range", header(1, 0) + Bytes{0xFF, 0xFF} + ptr_tail(), "does not point back"},
        {"a pointer cut off", header(1, 0) + Bytes{0xC0}, "cut off"},
        // Two names pointing at each other: the second one's pointer goes
        // back to the first, whose pointer goes forward to the second.
        {"a loop of two pointers", header(2, 0) + Bytes{1, 'a', 0xC0, 18} + ptr_tail() + Bytes{0xC0, 12} + ptr_tail(),
         "does not point back"},
        {"a pointer into its own labels",
         header(1, 0) + Bytes{1, 'a', 1, 'b', 0xC0, 14} + ptr_tail(), "does not point back"},
        {"a label of the reserved kind", header(1, 0) + Bytes{0x40, 'a', 0} + ptr_tail(), "unknown kind"},
        {"a label of the other reserved kind", header(1, 0) + Bytes{0x80, 0} + ptr_tail(), "unknown kind"},
        {"a name over 255 bytes", header(1, 0) + labels(5, 63) + Bytes{0} + ptr_tail(), "longer than 255 bytes"},
        {"a name over 255 bytes through pointers",
         header(2, 0) + labels(3, 63) + Bytes{0} + ptr_tail() + labels(1, 63) + Bytes{0xC0, 12} + ptr_tail(),
         "longer than 255 bytes"},
        {"a record without its fixed fields", header(0, 1) + service_name() + Bytes{0, 12, 0}, "ends inside a record"},
        {"record data past the end", header(0, 1) + service_name() + record_head(1, 4) + Bytes{10, 0}, "runs past the end"},
        {"an A record of 3 bytes", header(0, 1) + service_name() + record_head(1, 3) + Bytes{10, 0, 0}, "wrong length"},
        {"an AAAA record of 4 bytes", header(0, 1) + service_name() + record_head(28, 4) + Bytes{0, 0, 0, 1}, "wrong length"},
        {"an SRV record too short", header(0, 1) + service_name() + record_head(33, 4) + Bytes{0, 0, 0, 0}, "wrong length"},
        {"a PTR whose name outruns its length",
         header(0, 1) + service_name() + record_head(12, 2) + Bytes{1, 'x', 0}, "wrong length"},
        {"a TXT string outrunning its record",
         header(0, 1) + service_name() + record_head(16, 3) + Bytes{5, 'a', 'b'}, "wrong length"},
        {"a PTR pointing at itself", header(0, 1) + service_name() + record_head(12, 2) + Bytes{0xC0, 40},
         "does not point back"},
    };
    for (const auto& c : cases) {
        auto m = read_message(c.bytes);
        ASSERT_FALSE(m) << c.what;
        EXPECT_NE(m.error().report().find(c.error), std::string::npos) << c.what << ": " << m.error().report();
    }
}

TEST(MdnsMessage, CompressedNamesAndUnknownRecordsRead) {
    // A PTR answer whose target ends in a pointer to the question's name,
    // then a record of a type we do not know, kept as its bytes.
    auto bytes = header(1, 2) + service_name() + ptr_tail() + Bytes{0xC0, 12} + record_head(12, 7) +
                 Bytes{4, 'n', 'o', 'd', 'e', 0xC0, 12} + Bytes{0xC0, 12} + record_head(99, 2) + Bytes{7, 8};
    auto m = read_message(bytes);
    ASSERT_TRUE(m) << m.error().report();
    ASSERT_EQ(m->questions.size(), 1u);
    EXPECT_EQ(m->questions[0].name, name_of("_vesk._tcp.local."));
    ASSERT_EQ(m->answers.size(), 2u);
    EXPECT_EQ(std::get<Name>(m->answers[0].data), (Name{"node", "_vesk", "_tcp", "local"}));
    EXPECT_EQ(std::get<Opaque>(m->answers[1].data), (Opaque{7, 8}));
    EXPECT_TRUE(m->is_response());
}

TEST(MdnsMessage, WhatWeWriteReadsBack) {
    Message m;
    m.id = 0x1234;
    m.flags = flag_response | flag_authoritative;
    m.questions = {{name_of("_vesk._tcp.local"), type::ptr, true}};
    Name instance{"box. with a dot"};
    auto type_name = name_of("_vesk._tcp.local");
    instance.insert(instance.end(), type_name.begin(), type_name.end());
    m.answers = {{type_name, type::ptr, class_in, false, 4500, instance}};
    m.additionals = {
        {instance, type::srv, class_in, true, 120, Srv{0, 0, 9178, {"box", "local"}}},
        {instance, type::txt, class_in, true, 4500, Txt{{"node_id=abc", "flag"}}},
        {{"box", "local"}, type::a, class_in, true, 120, Ipv4{192, 168, 1, 5}},
        {{"box", "local"}, type::aaaa, class_in, true, 0, Ipv6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {instance, 99, class_in, false, 7, Opaque{1, 2, 3}},
    };
    auto bytes = write_message(m);
    ASSERT_TRUE(bytes) << bytes.error().report();
    auto back = read_message(*bytes);
    ASSERT_TRUE(back) << back.error().report();
    EXPECT_EQ(*back, m);
    EXPECT_EQ(txt_value(std::get<Txt>(back->additionals[1].data), "NODE_ID"), "abc");
    EXPECT_EQ(txt_value(std::get<Txt>(back->additionals[1].data), "flag"), "");
    EXPECT_EQ(txt_value(std::get<Txt>(back->additionals[1].data), "missing"), std::nullopt);
}

TEST(MdnsMessage, TheWriterRefusesWhatDoesNotFit) {
    struct Case {
        const char* what;
        Name name;
    };
    const Case cases[] = {
        {"a label of 64 bytes", {std::string(64, 'a'), "local"}},
        {"an empty label", {"", "local"}},
        {"a name of 256 bytes", {std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c'), std::string(63, 'd')}},
    };
    for (const auto& c : cases) {
        Message m;
        m.questions = {{c.name, type::ptr, false}};
        EXPECT_FALSE(write_message(m)) << c.what;
    }
    Message fits;
    fits.questions = {{{std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c'), std::string(61, 'd')}, type::ptr, false}};
    EXPECT_TRUE(write_message(fits));
}

TEST(MdnsMessage, NamesCompareWithoutCaseAndPrintWithTheirDot) {
    EXPECT_TRUE(same_name(name_of("_VESK._tcp.Local."), name_of("_vesk._tcp.local")));
    EXPECT_FALSE(same_name(name_of("_vesk._tcp"), name_of("_vesk._tcp.local")));
    EXPECT_EQ(dotted(name_of("box.local")), "box.local.");
    EXPECT_EQ(dotted({}), ".");
}

}  // namespace
}  // namespace vesk::discovery::mdns

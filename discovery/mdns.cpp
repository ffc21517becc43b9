// The mDNS browser and responder over Boost.Asio UDP. Both send on every
// up, multicast-capable IPv4 interface in turn (the kernel sends a multicast
// datagram on one interface only), with loopback on so that a browser and a
// responder on one machine meet.
#include "discovery/mdns.hpp"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "util/threads.hpp"

namespace vesk::discovery::mdns {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using asio::ip::address_v4;
using Clock = std::chrono::steady_clock;

constexpr auto first_resend = std::chrono::seconds(1);
constexpr auto later_resends = std::chrono::seconds(2);
constexpr auto announce_again = std::chrono::seconds(1);
constexpr auto interfaces_rescan = std::chrono::seconds(30);
// A record is multicast at most once a second (RFC 6762, 6).
constexpr auto multicast_spacing = std::chrono::seconds(1);
// Answers to a one-shot query are kept by caches that know no mDNS.
constexpr std::uint32_t legacy_ttl_cap = 10;
constexpr std::uint8_t multicast_hops = 255;

struct Interface {
    address_v4 address;
    address_v4 netmask;
    bool multicast = false;
    bool contains(const address_v4& a) const { return (a.to_uint() & netmask.to_uint()) == (address.to_uint() & netmask.to_uint()); }
};

// The IPv4 interfaces that are up.
std::vector<Interface> ipv4_interfaces() {
    std::vector<Interface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (auto* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        auto addr = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        auto mask = i->ifa_netmask ? reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr : 0xFFFFFFFFu;
        out.push_back({address_v4(ntohl(addr)), address_v4(ntohl(mask)), (i->ifa_flags & IFF_MULTICAST) != 0});
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<Interface> multicast_interfaces() {
    auto all = ipv4_interfaces();
    std::erase_if(all, [](const Interface& i) { return !i.multicast; });
    return all;
}

const udp::endpoint& group_endpoint() {
    static const udp::endpoint e(asio::ip::make_address_v4(group), port);
    return e;
}

// Programs the daemon starts do not inherit the socket.
Status socket_options(udp::socket& s) {
    boost::system::error_code ec;
    if (::fcntl(s.native_handle(), F_SETFD, FD_CLOEXEC) != 0) ec = boost::system::error_code(errno, boost::system::system_category());
    if (!ec) s.set_option(asio::ip::multicast::enable_loopback(true), ec);
    if (!ec) s.set_option(asio::ip::multicast::hops(multicast_hops), ec);
    if (ec) return std::unexpected(Error(fmt::format("cannot set the socket's options: {}", ec.message())));
    return {};
}

// Sends on the interface given, or where the routes say when none is.
void send_on(udp::socket& s, const std::vector<std::uint8_t>& bytes, const address_v4* interface, const udp::endpoint& to) {
    boost::system::error_code ec;
    if (interface) s.set_option(asio::ip::multicast::outbound_interface(*interface), ec);
    if (!ec) s.send_to(asio::buffer(bytes), to, 0, ec);
}

std::string address_text(const Record& r) {
    if (const auto* v4 = std::get_if<Ipv4>(&r.data)) return asio::ip::address_v4(*v4).to_string();
    if (const auto* v6 = std::get_if<Ipv6>(&r.data)) return asio::ip::address_v6(*v6).to_string();
    return {};
}

// ---- the browser ----

struct Heard {
    std::size_t packet = 0;
    Record record;
};

// The record of `type` and `name` heard in `packet`, else in any packet.
const Record* find_record(const std::vector<Heard>& heard, std::uint16_t type, const Name& name, std::size_t packet) {
    const Record* elsewhere = nullptr;
    for (const auto& h : heard) {
        if (h.record.type != type || h.record.ttl == 0 || !same_name(h.record.name, name)) continue;
        if (h.packet == packet) return &h.record;
        if (!elsewhere) elsewhere = &h.record;
    }
    return elsewhere;
}

std::vector<ResolvedService> resolve(const std::vector<Name>& types, const std::vector<Heard>& heard) {
    std::vector<ResolvedService> out;
    std::map<std::tuple<std::size_t, std::string, std::string, std::uint16_t>, std::size_t> seen;
    for (std::size_t t = 0; t < types.size(); ++t) {
        for (const auto& h : heard) {
            const auto* instance = std::get_if<Name>(&h.record.data);
            if (h.record.type != type::ptr || h.record.ttl == 0 || !instance || !same_name(h.record.name, types[t])) continue;
            ResolvedService s{.type = types[t], .instance = *instance};
            if (const auto* srv = find_record(heard, type::srv, *instance, h.packet)) {
                const auto& data = std::get<Srv>(srv->data);
                s.host = data.target;
                s.port = data.port;
                // The host's addresses that came with the SRV record; those
                // of other answers only when it came alone. Another responder
                // may use the same host name (two machines named alike, or
                // network namespaces of one machine) for other addresses.
                auto srv_packet = std::find_if(heard.begin(), heard.end(), [&](const Heard& x) { return &x.record == srv; })->packet;
                auto addresses_from = [&](std::optional<std::size_t> packet) {
                    for (auto wanted : {type::a, type::aaaa})
                        for (const auto& a : heard)
                            if ((!packet || a.packet == *packet) && a.record.type == wanted && a.record.ttl > 0 &&
                                same_name(a.record.name, s.host)) {
                                auto text = address_text(a.record);
                                if (std::find(s.addresses.begin(), s.addresses.end(), text) == s.addresses.end())
                                    s.addresses.push_back(text);
                            }
                };
                addresses_from(srv_packet);
                if (s.addresses.empty()) addresses_from(std::nullopt);
            }
            if (const auto* txt = find_record(heard, type::txt, *instance, h.packet)) s.txt = std::get<Txt>(txt->data);
            auto lowered = [](std::string text) {
                for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
                return text;
            };
            // The same service heard again (asked on another interface): its
            // addresses join those heard first.
            auto [at, fresh] = seen.try_emplace({t, lowered(dotted(s.instance)), lowered(dotted(s.host)), s.port}, out.size());
            if (fresh) {
                out.push_back(std::move(s));
                continue;
            }
            auto& kept = out[at->second].addresses;
            for (auto& a : s.addresses)
                if (std::find(kept.begin(), kept.end(), a) == kept.end()) kept.push_back(std::move(a));
        }
    }
    return out;
}

class Browser {
public:
    Browser(const std::vector<Name>& types, Clock::time_point deadline, const Enough& enough)
        : types_(types), enough_(enough), socket_(io_), resend_(io_), end_(io_) {
        end_.expires_at(deadline);
    }

    Result<std::vector<ResolvedService>> run() {
        boost::system::error_code ec;
        socket_.open(udp::v4(), ec);
        if (!ec) socket_.bind(udp::endpoint(address_v4::any(), 0), ec);
        if (ec) return std::unexpected(Error(fmt::format("cannot open the mDNS browser's socket: {}", ec.message())));
        if (auto ok = socket_options(socket_); !ok) return std::unexpected(ok.error());
        Message query;
        query.id = static_cast<std::uint16_t>(std::random_device{}() % 0xFFFF + 1);
        for (const auto& t : types_) query.questions.push_back({t, type::ptr, false});
        auto bytes = write_message(query);
        if (!bytes) return std::unexpected(bytes.error());
        query_ = std::move(*bytes);
        id_ = query.id;

        end_.async_wait([this](boost::system::error_code e) {
            if (!e) io_.stop();
        });
        ask(first_resend);
        receive();
        io_.run();
        return resolve(types_, heard_);
    }

private:
    void ask(Clock::duration next) {
        auto interfaces = multicast_interfaces();
        if (interfaces.empty()) send_on(socket_, query_, nullptr, group_endpoint());
        for (const auto& i : interfaces) send_on(socket_, query_, &i.address, group_endpoint());
        resend_.expires_after(next);
        resend_.async_wait([this](boost::system::error_code e) {
            if (!e) ask(later_resends);
        });
    }

    void receive() {
        socket_.async_receive_from(asio::buffer(buffer_), from_, [this](boost::system::error_code e, std::size_t n) {
            if (e == asio::error::operation_aborted) return;
            if (!e) take(n);
            if (!io_.stopped()) receive();
        });
    }

    void take(std::size_t n) {
        // Responses come from port 5353; anything else is not mDNS.
        if (from_.port() != port) return;
        auto m = read_message(std::span<const std::uint8_t>(buffer_.data(), n));
        // Answers to our query carry its id; unsolicited ones carry 0.
        if (!m || !m->is_response() || (m->id != id_ && m->id != 0)) return;
        ++packets_;
        for (const auto* section : {&m->answers, &m->additionals})
            for (const auto& r : *section) heard_.push_back({packets_, r});
        if (enough_ && enough_(resolve(types_, heard_))) io_.stop();
    }

    std::vector<Name> types_;
    const Enough& enough_;
    asio::io_context io_;
    udp::socket socket_;
    asio::steady_timer resend_, end_;
    std::vector<std::uint8_t> query_;
    std::uint16_t id_ = 0;
    std::array<std::uint8_t, max_message_bytes> buffer_{};
    udp::endpoint from_;
    std::size_t packets_ = 0;
    std::vector<Heard> heard_;
};

// ---- the responder ----

// This machine's name as one DNS label of letters, digits and hyphens.
std::string host_label() {
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    std::string name(buf);
    name = name.substr(0, name.find('.'));
    for (auto& c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) c = '-';
    if (name.size() > max_label_bytes) name.resize(max_label_bytes);
    return name.empty() ? std::string("vesk") : name;
}

// At most 63 bytes, not cutting a UTF-8 sequence.
std::string instance_label(std::string text) {
    if (text.size() <= max_label_bytes) return text;
    std::size_t cut = max_label_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

class ResponderImpl final : public Responder {
public:
    explicit ResponderImpl(Service service)
        : service_(std::move(service)), socket_(io_), announce_(io_), rescan_(io_) {
        type_ = name_of(vesk_service);
        services_ = name_of("_services._dns-sd._udp.local");
        host_ = {host_label(), "local"};
        instance_ = {instance_label(service_.instance.empty() ? host_.front() : service_.instance)};
        instance_.insert(instance_.end(), type_.begin(), type_.end());
    }

    ~ResponderImpl() override {
        io_.stop();
        if (thread_.joinable()) thread_.join();
        // Goodbye: the same records with TTL 0, so caches forget them now.
        for (const auto& i : joined_) send_on(socket_, response(i, 0), &i, group_endpoint());
    }

    Status open() {
        boost::system::error_code ec;
        socket_.open(udp::v4(), ec);
        if (!ec) socket_.set_option(udp::socket::reuse_address(true), ec);
        if (!ec) {
            int on = 1;
            if (::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
                ec = boost::system::error_code(errno, boost::system::system_category());
        }
        if (!ec) socket_.bind(udp::endpoint(address_v4::any(), port), ec);
        if (ec) return std::unexpected(Error(fmt::format("cannot listen on UDP port {}: {}", port, ec.message())));
        if (auto ok = socket_options(socket_); !ok) return ok;
        join_new();
        receive();
        announce_.expires_after(announce_again);
        announce_.async_wait([this](boost::system::error_code e) {
            if (!e) announce(joined_);
        });
        rescan();
        auto thread = start_thread([this] { io_.run(); });
        if (!thread) return fail(thread.error());
        thread_ = std::move(*thread);
        return {};
    }

    const Name& instance_name() const override { return instance_; }
    const Name& host_name() const override { return host_; }

private:
    // The interfaces the service is reachable on.
    bool serves(const Interface& i) const {
        return !service_.only_address || i.address.to_string() == *service_.only_address;
    }

    // Joins the group on interfaces not joined yet and announces there.
    void join_new() {
        std::vector<address_v4> fresh;
        for (const auto& i : multicast_interfaces()) {
            if (!serves(i)) continue;
            if (std::find(joined_.begin(), joined_.end(), i.address) != joined_.end()) continue;
            boost::system::error_code ec;
            socket_.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4(group), i.address), ec);
            if (ec && ec != boost::system::errc::address_in_use) continue;
            joined_.push_back(i.address);
            fresh.push_back(i.address);
        }
        announce(fresh);
    }

    void rescan() {
        rescan_.expires_after(interfaces_rescan);
        rescan_.async_wait([this](boost::system::error_code e) {
            if (e) return;
            join_new();
            rescan();
        });
    }

    void announce(const std::vector<address_v4>& on) {
        for (const auto& a : on) send_on(socket_, response(a, std::nullopt), &a, group_endpoint());
    }

    Record ptr_record(std::uint32_t ttl) const { return {type_, type::ptr, class_in, false, ttl, instance_}; }
    std::vector<Record> service_records(std::optional<std::uint32_t> ttl, const std::vector<address_v4>& addresses) const {
        auto host_ttl = ttl.value_or(host_record_ttl);
        auto service_ttl = ttl.value_or(service_record_ttl);
        std::vector<Record> out{
            {instance_, type::srv, class_in, true, host_ttl, Srv{0, 0, service_.port, host_}},
            {instance_, type::txt, class_in, true, service_ttl, service_.txt},
        };
        for (const auto& a : addresses) out.push_back({host_, type::a, class_in, true, host_ttl, a.to_bytes()});
        return out;
    }

    // The whole service as an unsolicited answer on one interface.
    std::vector<std::uint8_t> response(const address_v4& on, std::optional<std::uint32_t> ttl) const {
        Message m;
        m.flags = flag_response | flag_authoritative;
        m.answers.push_back(ptr_record(ttl.value_or(service_record_ttl)));
        for (auto& r : service_records(ttl, {on})) m.answers.push_back(std::move(r));
        return write_message(m).value_or(std::vector<std::uint8_t>{});
    }

    void receive() {
        socket_.async_receive_from(asio::buffer(buffer_), from_, [this](boost::system::error_code e, std::size_t n) {
            if (e == asio::error::operation_aborted) return;
            if (!e) answer(n);
            receive();
        });
    }

    // The addresses to give one asker: those of the interface on its network,
    // else every interface's.
    std::vector<address_v4> addresses_for(const asio::ip::address& asker) const {
        std::vector<address_v4> all;
        for (const auto& i : ipv4_interfaces()) {
            if (!serves(i)) continue;
            if (asker.is_v4() && i.contains(asker.to_v4())) return {i.address};
            if (i.multicast) all.push_back(i.address);
        }
        // One address kept to answers only those on its network.
        if (service_.only_address) return {};
        return all;
    }

    void answer(std::size_t n) {
        auto q = read_message(std::span<const std::uint8_t>(buffer_.data(), n));
        // Only standard queries (opcode 0) are answered.
        if (!q || q->is_response() || (q->flags & 0x7800) != 0) return;
        bool ptr = false, srv = false, txt = false, host = false, services = false, all_unicast = true;
        for (const auto& question : q->questions) {
            auto is = [&](std::uint16_t t) { return question.type == t || question.type == type::any; };
            bool matched = false;
            if (is(type::ptr) && same_name(question.name, type_)) matched = ptr = true;
            if (is(type::ptr) && same_name(question.name, services_)) matched = services = true;
            if (is(type::srv) && same_name(question.name, instance_)) matched = srv = true;
            if (is(type::txt) && same_name(question.name, instance_)) matched = txt = true;
            if (is(type::a) && same_name(question.name, host_)) matched = host = true;
            if (matched && !question.unicast_response) all_unicast = false;
        }
        // Known answers: the asker has our PTR record for more than half its life.
        for (const auto& known : q->answers)
            if (known.type == type::ptr && same_name(known.name, type_) && known.ttl >= service_record_ttl / 2)
                if (const auto* target = std::get_if<Name>(&known.data); target && same_name(*target, instance_)) ptr = false;
        if (!(ptr || srv || txt || host || services)) return;

        const bool legacy = from_.port() != port;
        auto message_for = [&](const std::vector<address_v4>& addresses) {
            Message m;
            m.flags = flag_response | flag_authoritative;
            if (legacy) {
                m.id = q->id;
                m.questions = q->questions;
            }
            auto records = service_records(std::nullopt, addresses);
            if (services) m.answers.push_back({services_, type::ptr, class_in, false, service_record_ttl, type_});
            if (ptr) m.answers.push_back(ptr_record(service_record_ttl));
            (srv ? m.answers : m.additionals).push_back(records[0]);
            (txt ? m.answers : m.additionals).push_back(records[1]);
            for (std::size_t i = 2; i < records.size(); ++i) (host ? m.answers : m.additionals).push_back(records[i]);
            if (legacy)
                for (auto* section : {&m.answers, &m.additionals})
                    for (auto& r : *section) {
                        r.ttl = std::min(r.ttl, legacy_ttl_cap);
                        r.cache_flush = false;
                    }
            return write_message(m).value_or(std::vector<std::uint8_t>{});
        };
        if (legacy || all_unicast) {
            auto addresses = addresses_for(from_.address());
            if (addresses.empty() && service_.only_address) return;
            send_on(socket_, message_for(addresses), nullptr, from_);
            return;
        }
        if (Clock::now() - last_multicast_ < multicast_spacing) return;
        last_multicast_ = Clock::now();
        for (const auto& a : joined_) send_on(socket_, message_for({a}), &a, group_endpoint());
    }

    Service service_;
    Name type_, services_, host_, instance_;
    asio::io_context io_;
    udp::socket socket_;
    asio::steady_timer announce_, rescan_;
    std::vector<address_v4> joined_;
    std::array<std::uint8_t, max_message_bytes> buffer_{};
    udp::endpoint from_;
    Clock::time_point last_multicast_{};
    std::thread thread_;
};

}  // namespace

Result<std::vector<ResolvedService>> browse(const std::vector<Name>& types, Clock::time_point deadline, const Enough& enough) {
    Browser b(types, deadline, enough);
    return b.run();
}

Result<std::unique_ptr<Responder>> Responder::start(Service service) {
    auto r = std::make_unique<ResponderImpl>(std::move(service));
    if (auto ok = r->open(); !ok) return std::unexpected(ok.error().wrap("cannot answer mDNS queries"));
    return std::unique_ptr<Responder>(std::move(r));
}

}  // namespace vesk::discovery::mdns

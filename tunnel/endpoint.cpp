#include "tunnel/endpoint.hpp"

#include <algorithm>
#include <deque>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "tunnel/memory_tls.hpp"
#include "tunnel/queue.hpp"
#include "tunnel/relay_wire.hpp"
#include "tunnel/send_buffer.hpp"
#include "tunnel/tls_link.hpp"
#include "util/host_port.hpp"
#include "util/tls_client.hpp"

namespace vesk::tunnel {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
namespace rw = relay_wire;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t cid_bytes = 18;
// QUIC packets sized for a UDP datagram on the direct path, and larger ones
// through the relay: it carries them over TLS on TCP, which cuts them into
// segments itself, so each packet's fixed costs (its encryption, its relay
// frame, its acknowledgement) are spread over more bytes.
constexpr std::size_t max_packet = 1452;
constexpr std::size_t max_relayed_packet = 32 * 1024;
constexpr std::size_t send_buffer_limit = 4 * 1024 * 1024;  // bytes a writer may get ahead of the acks
constexpr std::size_t packets_per_flush = 256;
// How long an acknowledgement of a request may wait for the answer to carry
// it (well within the 25 ms the peer is told acknowledgements may wait).
// Sent on its own, it costs each end and the relay a packet and a wake-up
// per exchange; and since it takes a packet number, the peer's next data
// looks out of order to ngtcp2, which then acknowledges at once, so one
// lone acknowledgement brings another every exchange after it.
// A hold starts again with each request. While one runs, ngtcp2's own
// timers wait for its end; they wait `ack_hold_most` at most in all, which
// is counted only while one of them falls due within the hold: a steady
// exchange's holds put nothing off, and ending them every 20 ms woke both
// ends for nothing and sent a lone acknowledgement when a request was out.
constexpr auto ack_hold = std::chrono::milliseconds(2);
constexpr auto ack_hold_most = std::chrono::milliseconds(20);
// Records waiting for the relay link's socket; packets past it are dropped
// (QUIC sends them again, slower).
constexpr std::size_t relay_queue_bytes = 64 * 1024 * 1024;
constexpr auto relay_connect_limit = std::chrono::seconds(5);
constexpr auto relay_retry_min = std::chrono::milliseconds(500);
constexpr auto relay_retry_max = std::chrono::seconds(10);
constexpr auto probe_interval = std::chrono::milliseconds(500);
constexpr int probe_tries = 10;
// Direct paths the relay may have this endpoint try, and probes it sends,
// in any one second: a relay must not make it flood an address. Routes kept
// past `max_routes` are pruned to the peers it has a connection with.
constexpr std::size_t max_paths_per_second = 16;
constexpr std::size_t max_probes_per_second = 64;
constexpr std::size_t max_routes = 1024;
constexpr const char* tls_priority = "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3";

// Datagrams on the direct path: a kind byte and the sender's id first.
enum class Udp : std::uint8_t { quic = 1, probe = 2, probe_reply = 3 };

// At most `limit` events in each second.
class PerSecond {
public:
    explicit PerSecond(std::size_t limit) : limit_(limit) {}
    bool take() {
        auto now = std::chrono::steady_clock::now();
        if (now - window_ >= std::chrono::seconds(1)) {
            window_ = now;
            count_ = 0;
        }
        if (count_ >= limit_) return false;
        ++count_;
        return true;
    }

private:
    std::size_t limit_;
    std::chrono::steady_clock::time_point window_{};
    std::size_t count_ = 0;
};

ngtcp2_tstamp now_ns() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Connections have no real network path of their own: packets find their
// peer by endpoint id, so every connection uses the same fixed path.
struct FixedPath {
    sockaddr_in local{}, remote{};
    ngtcp2_path path{};
    FixedPath() {
        local.sin_family = remote.sin_family = AF_INET;
        local.sin_port = htons(1);
        remote.sin_port = htons(2);
        path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local);
        path.local.addrlen = sizeof local;
        path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&remote);
        path.remote.addrlen = sizeof remote;
    }
};
const FixedPath& fixed_path() {
    static FixedPath p;
    return p;
}

std::string cid_key(const std::uint8_t* data, std::size_t len) { return std::string(reinterpret_cast<const char*>(data), len); }

// The endpoint's certificate: self-signed, its key the endpoint's own.
struct Identity {
    gnutls_certificate_credentials_t creds = nullptr;
    ~Identity() {
        if (creds) gnutls_certificate_free_credentials(creds);
    }
};

Result<std::shared_ptr<Identity>> make_identity(const SecretKey& key) {
    auto id = std::make_shared<Identity>();
    gnutls_x509_privkey_t priv = nullptr;
    gnutls_x509_crt_t crt = nullptr;
    auto cleanup = [&] {
        if (crt) gnutls_x509_crt_deinit(crt);
        if (priv) gnutls_x509_privkey_deinit(priv);
    };
    gnutls_datum_t x{const_cast<unsigned char*>(key.public_id().bytes.data()), key_bytes};
    gnutls_datum_t k{const_cast<unsigned char*>(key.secret().data()), key_bytes};
    int rv = gnutls_x509_privkey_init(&priv);
    if (rv == 0) rv = gnutls_x509_privkey_import_ecc_raw(priv, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
    if (rv == 0) rv = gnutls_x509_crt_init(&crt);
    if (rv == 0) rv = gnutls_x509_crt_set_version(crt, 3);
    unsigned char serial[8];
    random_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    if (rv == 0) rv = gnutls_x509_crt_set_serial(crt, serial, sizeof serial);
    auto now = std::time(nullptr);
    if (rv == 0) rv = gnutls_x509_crt_set_activation_time(crt, now - 3600);
    if (rv == 0) rv = gnutls_x509_crt_set_expiration_time(crt, now + 3600L * 24 * 365 * 20);
    if (rv == 0) rv = gnutls_x509_crt_set_key(crt, priv);
    auto cn = key.public_id().to_text();
    if (rv == 0) rv = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn.data(), cn.size());
    if (rv == 0) rv = gnutls_x509_crt_sign2(crt, crt, priv, GNUTLS_DIG_SHA512, 0);
    if (rv == 0) rv = gnutls_certificate_allocate_credentials(&id->creds);
    if (rv == 0) rv = gnutls_certificate_set_x509_key(id->creds, &crt, 1, priv);
    cleanup();
    if (rv != 0) return fail(fmt::format("making the endpoint certificate: {}", gnutls_strerror(rv)));
    return id;
}

// The Ed25519 key in the peer's certificate.
std::optional<EndpointId> peer_certificate_key(gnutls_session_t session) {
    unsigned n = 0;
    const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &n);
    if (!certs || n == 0) return std::nullopt;
    gnutls_x509_crt_t crt = nullptr;
    gnutls_pubkey_t pub = nullptr;
    std::optional<EndpointId> out;
    if (gnutls_x509_crt_init(&crt) == 0 && gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) == 0 &&
        gnutls_pubkey_init(&pub) == 0 && gnutls_pubkey_import_x509(pub, crt, 0) == 0) {
        gnutls_ecc_curve_t curve{};
        gnutls_datum_t x{};
        if (gnutls_pubkey_export_ecc_raw(pub, &curve, &x, nullptr) == 0) {
            if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == key_bytes) {
                EndpointId id;
                std::memcpy(id.bytes.data(), x.data, key_bytes);
                out = id;
            }
            gnutls_free(x.data);
        }
    }
    if (pub) gnutls_pubkey_deinit(pub);
    if (crt) gnutls_x509_crt_deinit(crt);
    return out;
}

class EndpointImpl;

class Conn : public QuicConnection, public std::enable_shared_from_this<Conn> {
public:
    Conn(std::shared_ptr<EndpointImpl> ep, EndpointId peer, bool server);
    ~Conn() override;

    Status init_client(const Identity& identity);
    Status init_server(const Identity& identity, const ngtcp2_pkt_hd& hd);

    const EndpointId& peer() const override { return peer_; }
    ResultTask<StreamHalves> open_stream() override;
    ResultTask<StreamHalves> accept_stream() override;
    void close() override;

    void on_packet(std::string_view data);
    void flush();
    Task<Status> handshake();

    // Stream side, used by the halves.
    Task<IoResult<std::size_t>> read_some(std::span<char> into);
    Task<IoResult<std::size_t>> write_some(std::span<const char> bytes);
    bool write_now(std::span<const char> bytes);
    IoResult<Done> finish();

    bool server_side() const { return server_; }
    bool handshake_done() const { return handshake_done_; }
    bool closed() const { return closed_; }

private:
    friend class EndpointImpl;
    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);
    static int on_verify(gnutls_session_t session);
    static void fill_callbacks(ngtcp2_callbacks& cb, bool server);
    void fill_params(ngtcp2_transport_params& p) const;
    void fill_settings(ngtcp2_settings& s) const;
    Status init_tls(const Identity& identity);
    void arm_timer();
    std::chrono::steady_clock::time_point expiry() const;
    // Wakes the connection's waiters; from inside ngtcp2_conn_read_pkt, only
    // once it has returned (see on_packet).
    void wake();
    // Whether a write now would carry nothing of this end's own: an
    // acknowledgement being held for the answer.
    bool holding_ack() const;
    void received_data_packet();
    void end(std::string why);
    StreamHalves halves();

    std::shared_ptr<EndpointImpl> ep_;
    EndpointId peer_;
    bool server_;
    ngtcp2_conn* conn_ = nullptr;
    gnutls_session_t session_ = nullptr;
    ngtcp2_crypto_conn_ref ref_{};
    asio::steady_timer timer_;
    std::optional<std::chrono::steady_clock::time_point> timer_at_;  // when the wait under way ends
    Wakeup changed_;
    bool handshake_done_ = false;
    bool closed_ = false;
    bool in_flush_ = false;
    bool reading_packet_ = false;
    bool wake_after_read_ = false;
    bool packet_had_data_ = false;
    // Data packets taken since this end last wrote; since when holds have
    // put off one of ngtcp2's timers, and until when the acknowledgement
    // waits for an answer.
    int unanswered_packets_ = 0;
    std::chrono::steady_clock::time_point held_since_{};
    std::chrono::steady_clock::time_point hold_until_{};
    // Delivering a packet's bytes: the timer is set once they reached their reader.
    bool delivering_ = false;
    std::string error_;
    std::string verify_error_;
    std::vector<std::string> cids_;

    std::int64_t stream_ = -1;
    bool stream_taken_ = false;
    std::string recv_;
    std::size_t recv_at_ = 0;
    bool recv_fin_ = false;
    bool stream_closed_ = false;
    SendBuffer send_;
    bool fin_wanted_ = false;
    bool fin_sent_ = false;
};

class ConnReader : public StreamReader {
public:
    explicit ConnReader(std::shared_ptr<Conn> c) : c_(std::move(c)) {}
    ~ConnReader() override = default;
    Task<IoResult<std::size_t>> read_some(std::span<char> into) override { return c_->read_some(into); }

private:
    std::shared_ptr<Conn> c_;
};

class ConnWriter : public StreamWriter {
public:
    explicit ConnWriter(std::shared_ptr<Conn> c) : c_(std::move(c)) {}
    Task<IoResult<std::size_t>> write_some(std::span<const char> bytes) override { return c_->write_some(bytes); }
    bool write_now(std::span<const char> bytes) override { return c_->write_now(bytes); }
    Task<IoResult<Done>> finish() override { co_return c_->finish(); }

private:
    std::shared_ptr<Conn> c_;
};

// One endpoint's TLS link to a relay: proves the id, then carries packets.
class RelayLink : public std::enable_shared_from_this<RelayLink> {
public:
    enum class State { connecting, ready, down };
    RelayLink(std::shared_ptr<EndpointImpl> ep, RelayAddress address);

    void start();
    void stop();
    void send(const EndpointId& to, std::string_view packet);
    // Waits until the link is up or its latest attempt failed.
    Task<Status> wait_settled();
    State state() const { return state_; }
    const RelayAddress& address() const { return address_; }

private:
    Task<void> run();
    Task<Status> connect_once();
    // Makes a record of `frame` and sends it from the calling thread (the
    // link's read stays pending on the endpoint's thread meanwhile); false
    // when it is dropped.
    bool send_frame(std::string_view frame);
    Task<void> keep_alive(std::shared_ptr<TlsLink> link);
    void set_state(State s, std::string error = {});

    std::weak_ptr<EndpointImpl> ep_;
    RelayAddress address_;
    ssl::context tls_{ssl::context::tls_client};
    State state_ = State::connecting;
    std::string error_;
    Wakeup changed_;
    // The TCP connection and its TLS over memory buffers, so that any thread
    // holding the endpoint's lock can make records and send them; once ready.
    std::shared_ptr<TlsLink> link_;
    std::shared_ptr<asio::steady_timer> wake_;
    bool stopped_ = false;
};

struct Route {
    std::optional<udp::endpoint> candidate;
    bool direct = false;
    std::uint64_t nonce = 0;
    std::string relay_url;
};

class EndpointImpl : public Endpoint, public std::enable_shared_from_this<EndpointImpl> {
public:
    EndpointImpl(const asio::any_io_executor& ex, EndpointOptions options)
        : ex_(ex), options_(std::move(options)), udp_(ex) {}

    Status start();
    const EndpointId& id() const override { return options_.key.public_id(); }
    ResultTask<std::shared_ptr<QuicConnection>> connect(EndpointId peer, RelayAddress relay) override;
    ResultTask<std::shared_ptr<QuicConnection>> accept() override;
    bool relay_ready() const override { return home_ && home_->state() == RelayLink::State::ready; }
    bool direct_to(const EndpointId& peer) const override {
        auto it = routes_.find(peer);
        return it != routes_.end() && it->second.direct;
    }
    void close() override;

    const asio::any_io_executor& executor() const { return ex_; }
    const EndpointOptions& options() const { return options_; }
    std::uint16_t udp_port() const { return udp_port_; }
    const Identity& identity() const { return *identity_; }

    void send_packet(const EndpointId& to, std::string_view packet);
    void on_packet(EndpointId from, std::string_view packet, const std::string& relay_url);
    void on_peer_path(const EndpointId& peer, std::string_view address);
    void add_cid(const std::string& key, const std::shared_ptr<Conn>& c) { conns_[key] = c; }
    void remove_cid(const std::string& key) { conns_.erase(key); }
    void accepted(std::shared_ptr<Conn> c) {
        pending_.erase(c);
        incoming_.push_back(std::move(c));
        changed_.notify();
    }
    // An incoming connection is the endpoint's until its handshake is done.
    void hold(std::shared_ptr<Conn> c) { pending_.insert(std::move(c)); }
    void let_go(const std::shared_ptr<Conn>& c) { pending_.erase(c); }

private:
    std::shared_ptr<RelayLink> link_for(const RelayAddress& address);
    Task<void> udp_loop();
    Task<void> probe(EndpointId peer, udp::endpoint to, std::uint64_t nonce);
    void send_udp(Udp kind, const udp::endpoint& to, std::string_view body);
    // A connection with `peer` being set up or open.
    bool has_connection_with(const EndpointId& peer) const;
    // The route to a peer this endpoint has a connection with (or is making one to).
    Route& route_for(const EndpointId& peer);

    asio::any_io_executor ex_;
    EndpointOptions options_;
    std::shared_ptr<Identity> identity_;
    udp::socket udp_;
    std::uint16_t udp_port_ = 0;
    std::shared_ptr<RelayLink> home_;
    std::map<std::string, std::shared_ptr<RelayLink>> links_;
    std::map<std::string, std::weak_ptr<Conn>> conns_;
    std::map<EndpointId, Route> routes_;
    PerSecond paths_taken_{max_paths_per_second};
    PerSecond probes_sent_{max_probes_per_second};
    std::deque<std::shared_ptr<Conn>> incoming_;
    std::set<std::shared_ptr<Conn>> pending_;
    Wakeup changed_;
    bool closed_ = false;
};

// ---- Conn ----

Conn::Conn(std::shared_ptr<EndpointImpl> ep, EndpointId peer, bool server)
    : ep_(std::move(ep)), peer_(peer), server_(server), timer_(ep_->executor()) {
    ref_.get_conn = &Conn::get_conn;
    ref_.user_data = this;
}

Conn::~Conn() {
    // Nobody holds the connection any more: tell the peer it is over.
    if (conn_ && !closed_ && !ngtcp2_conn_is_in_closing_period(conn_) && !ngtcp2_conn_is_in_draining_period(conn_)) {
        ngtcp2_connection_close_error ccerr;
        ngtcp2_connection_close_error_default(&ccerr);
        std::uint8_t buf[max_packet];
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info pi{};
        auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf, sizeof buf, &ccerr, now_ns());
        if (n > 0) ep_->send_packet(peer_, std::string_view(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n)));
    }
    for (auto& k : cids_) ep_->remove_cid(k);
    if (conn_) ngtcp2_conn_del(conn_);
    if (session_) gnutls_deinit(session_);
}

ngtcp2_conn* Conn::get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<Conn*>(ref->user_data)->conn_; }

int Conn::on_verify(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto* self = static_cast<Conn*>(ref->user_data);
    auto key = peer_certificate_key(session);
    if (!key) {
        self->verify_error_ = "the peer's certificate carries no Ed25519 key";
        return -1;
    }
    if (*key != self->peer_) {
        self->verify_error_ = fmt::format("the peer's key {} is not the endpoint id {}", key->to_text(), self->peer_.to_text());
        return -1;
    }
    return 0;
}

void Conn::fill_callbacks(ngtcp2_callbacks& cb, bool server) {
    cb = {};
    if (server) cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    else {
        cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = [](std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); };
    cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void* user) {
        auto* self = static_cast<Conn*>(user);
        random_bytes(cid->data, cidlen);
        cid->datalen = cidlen;
        random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        auto key = cid_key(cid->data, cidlen);
        self->cids_.push_back(key);
        self->ep_->add_cid(key, self->shared_from_this());
        return 0;
    };
    cb.handshake_completed = [](ngtcp2_conn*, void* user) {
        auto* self = static_cast<Conn*>(user);
        self->handshake_done_ = true;
        if (self->server_) {
            const auto* alpn_ok = [&]() -> const char* {
                gnutls_datum_t p{};
                if (gnutls_alpn_get_selected_protocol(self->session_, &p) != 0) return nullptr;
                return std::string_view(reinterpret_cast<const char*>(p.data), p.size) == tunnel_alpn ? "" : nullptr;
            }();
            if (!alpn_ok) return NGTCP2_ERR_CALLBACK_FAILURE;
            self->ep_->accepted(self->shared_from_this());
        }
        self->wake();
        return 0;
    };
    cb.recv_stream_data = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t sid, std::uint64_t, const std::uint8_t* data,
                             std::size_t len, void* user, void*) {
        auto* self = static_cast<Conn*>(user);
        if (self->stream_ < 0) self->stream_ = sid;
        if (sid != self->stream_) return 0;
        self->recv_.append(reinterpret_cast<const char*>(data), len);
        self->packet_had_data_ = true;
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) self->recv_fin_ = true;
        self->wake();
        return 0;
    };
    cb.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t sid, std::uint64_t, std::uint64_t len, void* user, void*) {
        auto* self = static_cast<Conn*>(user);
        if (sid != self->stream_) return 0;
        self->send_.acknowledge(static_cast<std::size_t>(len));
        self->wake();
        return 0;
    };
    cb.stream_close = [](ngtcp2_conn*, std::uint32_t, std::int64_t sid, std::uint64_t, void* user, void*) {
        auto* self = static_cast<Conn*>(user);
        if (sid == self->stream_) self->stream_closed_ = true;
        self->wake();
        return 0;
    };
    cb.stream_reset = [](ngtcp2_conn*, std::int64_t sid, std::uint64_t, std::uint64_t, void* user, void*) {
        auto* self = static_cast<Conn*>(user);
        if (sid == self->stream_) self->stream_closed_ = true;
        self->wake();
        return 0;
    };
    cb.extend_max_stream_data = [](ngtcp2_conn*, std::int64_t, std::uint64_t, void* user, void*) {
        static_cast<Conn*>(user)->wake();
        return 0;
    };
    cb.extend_max_local_streams_bidi = [](ngtcp2_conn*, std::uint64_t, void* user) {
        static_cast<Conn*>(user)->wake();
        return 0;
    };
}

void Conn::fill_params(ngtcp2_transport_params& p) const {
    ngtcp2_transport_params_default(&p);
    p.initial_max_data = 32 * 1024 * 1024;
    p.initial_max_stream_data_bidi_local = 16 * 1024 * 1024;
    p.initial_max_stream_data_bidi_remote = 16 * 1024 * 1024;
    p.initial_max_streams_bidi = server_ ? 4 : 0;
    p.initial_max_streams_uni = 0;
    p.max_idle_timeout = static_cast<ngtcp2_duration>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(ep_->options().idle_timeout).count());
    p.disable_active_migration = 1;
    p.active_connection_id_limit = 4;
}

void Conn::fill_settings(ngtcp2_settings& s) const {
    ngtcp2_settings_default(&s);
    s.initial_ts = now_ns();
    // The size of each packet is chosen by its path when it is written (the
    // buffer given to ngtcp2), not by path MTU discovery over the relay.
    s.max_tx_udp_payload_size = max_relayed_packet;
    s.no_tx_udp_payload_size_shaping = 1;
    s.no_pmtud = 1;
    s.max_window = 64 * 1024 * 1024;
    s.max_stream_window = 32 * 1024 * 1024;
}

Status Conn::init_tls(const Identity& identity) {
    int rv = gnutls_init(&session_, (server_ ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA);
    if (rv == 0) {
        rv = server_ ? ngtcp2_crypto_gnutls_configure_server_session(session_)
                     : ngtcp2_crypto_gnutls_configure_client_session(session_);
    }
    if (rv == 0) rv = gnutls_priority_set_direct(session_, tls_priority, nullptr);
    if (rv == 0) rv = gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, identity.creds);
    gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(tunnel_alpn.data())),
                        static_cast<unsigned>(tunnel_alpn.size())};
    if (rv == 0) rv = gnutls_alpn_set_protocols(session_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
    if (rv != 0) return fail(fmt::format("setting up TLS: {}", gnutls_strerror(rv)));
    gnutls_session_set_ptr(session_, &ref_);
    if (!server_) gnutls_session_set_verify_function(session_, &Conn::on_verify);
    ngtcp2_conn_set_tls_native_handle(conn_, session_);
    ngtcp2_conn_set_keep_alive_timeout(conn_, static_cast<ngtcp2_duration>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(ep_->options().idle_timeout / 3).count()));
    return {};
}

Status Conn::init_client(const Identity& identity) {
    ngtcp2_cid dcid{}, scid{};
    dcid.datalen = scid.datalen = cid_bytes;
    random_bytes(dcid.data, cid_bytes);
    random_bytes(scid.data, cid_bytes);
    ngtcp2_callbacks cb;
    fill_callbacks(cb, false);
    ngtcp2_settings settings;
    fill_settings(settings);
    ngtcp2_transport_params params;
    fill_params(params);
    int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &fixed_path().path, NGTCP2_PROTO_VER_V1, &cb, &settings,
                                    &params, nullptr, this);
    if (rv != 0) return fail(fmt::format("making the QUIC connection: {}", ngtcp2_strerror(rv)));
    auto key = cid_key(scid.data, scid.datalen);
    cids_.push_back(key);
    ep_->add_cid(key, shared_from_this());
    return init_tls(identity);
}

Status Conn::init_server(const Identity& identity, const ngtcp2_pkt_hd& hd) {
    ngtcp2_cid scid{};
    scid.datalen = cid_bytes;
    random_bytes(scid.data, cid_bytes);
    ngtcp2_callbacks cb;
    fill_callbacks(cb, true);
    ngtcp2_settings settings;
    fill_settings(settings);
    ngtcp2_transport_params params;
    fill_params(params);
    params.original_dcid = hd.dcid;
    int rv = ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &fixed_path().path, hd.version, &cb, &settings, &params,
                                    nullptr, this);
    if (rv != 0) return fail(fmt::format("making the QUIC connection: {}", ngtcp2_strerror(rv)));
    for (auto key : {cid_key(scid.data, scid.datalen), cid_key(hd.dcid.data, hd.dcid.datalen)}) {
        cids_.push_back(key);
        ep_->add_cid(key, shared_from_this());
    }
    return init_tls(identity);
}

void Conn::end(std::string why) {
    if (closed_) return;
    closed_ = true;
    if (error_.empty()) error_ = std::move(why);
    timer_.cancel();
    for (auto& k : cids_) ep_->remove_cid(k);
    cids_.clear();
    changed_.notify();
    if (server_ && !handshake_done_) {
        auto keep = weak_from_this().lock();
        if (keep) ep_->let_go(keep);
    }
}

void Conn::close() {
    if (closed_ || !conn_) return;
    if (!ngtcp2_conn_is_in_closing_period(conn_) && !ngtcp2_conn_is_in_draining_period(conn_)) {
        ngtcp2_connection_close_error ccerr;
        ngtcp2_connection_close_error_default(&ccerr);
        std::uint8_t buf[max_packet];
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info pi{};
        auto n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf, sizeof buf, &ccerr, now_ns());
        if (n > 0) ep_->send_packet(peer_, std::string_view(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n)));
    }
    end("tunnel connection closed");
}

void Conn::on_packet(std::string_view data) {
    if (closed_) return;
    auto self = shared_from_this();
    ngtcp2_pkt_info pi{};
    packet_had_data_ = false;
    reading_packet_ = true;
    int rv = ngtcp2_conn_read_pkt(conn_, &fixed_path().path, &pi, reinterpret_cast<const std::uint8_t*>(data.data()),
                                  data.size(), now_ns());
    reading_packet_ = false;
    bool woke = std::exchange(wake_after_read_, false);
    if (rv != 0) {
        if (woke) changed_.notify();
        if (rv == NGTCP2_ERR_DRAINING) return end("the peer closed the tunnel connection");
        std::string why = !verify_error_.empty() ? verify_error_ : fmt::format("QUIC: {}", ngtcp2_strerror(rv));
        error_ = why;
        close();
        return;
    }
    if (packet_had_data_) received_data_packet();
    // Out of ngtcp2 and with what the packet calls for written: what it
    // brought goes to its reader now, not a turn of the event loop later.
    // The timer is set after that (a system call when its expiry moved,
    // which a held acknowledgement's does every few requests): the request
    // reaches whoever answers it first.
    delivering_ = woke;
    flush();
    if (!woke) return;
    changed_.notify_now();
    delivering_ = false;
    arm_timer();
}

void Conn::wake() {
    if (reading_packet_) wake_after_read_ = true;
    else changed_.notify();
}

// The first data packet since this end wrote holds its acknowledgement for
// the answer; a second one is acknowledged at once, as ngtcp2 would, so a
// bulk sender's window keeps opening.
void Conn::received_data_packet() {
    if (!handshake_done_) return;
    if (++unanswered_packets_ >= 2) {
        held_since_ = hold_until_ = {};
        return;
    }
    auto now = std::chrono::steady_clock::now();
    // A hold with half of it still to run is left as it is: moving its end
    // on every request would set the timer again each time, a system call
    // on the request's way in.
    if (hold_until_ - now >= ack_hold / 2) return;
    // Nothing of ngtcp2's falls due within the new hold: it puts nothing off.
    if (held_since_ == std::chrono::steady_clock::time_point{} || expiry() > now + ack_hold) held_since_ = now;
    hold_until_ = std::min(now + ack_hold, held_since_ + ack_hold_most);
}

bool Conn::holding_ack() const {
    if (hold_until_ == std::chrono::steady_clock::time_point{}) return false;
    bool own = send_.has_unsent() || (fin_wanted_ && !fin_sent_);
    return !own && std::chrono::steady_clock::now() < hold_until_;
}

void Conn::flush() {
    if (closed_ || in_flush_) return;
    auto self = shared_from_this();  // before `leave`: it outlives the flag's reset
    in_flush_ = true;
    struct Leave {
        bool& f;
        ~Leave() { f = false; }
    } leave{in_flush_};
    std::uint8_t buf[max_relayed_packet];
    auto room = ep_->direct_to(peer_) ? max_packet : max_relayed_packet;
    bool blocked = false;
    for (std::size_t sent = 0; sent < packets_per_flush; ++sent) {
        // Also after this end's own data: an acknowledgement that fell due
        // while it was being written waits for the next request's answer.
        if (holding_ack()) break;
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info pi{};
        ngtcp2_vec v{};
        std::size_t vcnt = 0;
        std::uint32_t flags = 0;
        std::int64_t sid = -1;
        bool pending = send_.has_unsent() || (fin_wanted_ && !fin_sent_);
        if (stream_ >= 0 && !stream_closed_ && pending && !blocked) {
            sid = stream_;
            auto unsent = send_.unsent();
            if (!unsent.empty()) {
                v.base = reinterpret_cast<std::uint8_t*>(const_cast<char*>(unsent.data()));
                v.len = unsent.size();
                vcnt = 1;
            }
            // The fin goes with the last of the bytes.
            if (fin_wanted_ && unsent.size() == send_.unsent_bytes()) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        }
        ngtcp2_ssize datalen = -1;
        auto n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf, room, &datalen, flags, sid,
                                           vcnt ? &v : nullptr, vcnt, now_ns());
        if (n < 0) {
            if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
                blocked = true;
                continue;
            }
            error_ = fmt::format("QUIC: {}", ngtcp2_strerror(static_cast<int>(n)));
            close();
            return;
        }
        if (datalen >= 0 && sid >= 0) {
            send_.mark_sent(static_cast<std::size_t>(datalen));
            if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && !send_.has_unsent()) fin_sent_ = true;
        }
        if (n == 0) break;
        unanswered_packets_ = 0;
        ep_->send_packet(peer_, std::string_view(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n)));
        if (sent + 1 == packets_per_flush) {
            asio::post(ep_->executor(), [self] { self->flush(); });
        }
    }
    // A hold past its end has let go of what it held (or left it to
    // ngtcp2's own delay): the next request starts a new one.
    if (std::chrono::steady_clock::now() >= hold_until_) held_since_ = hold_until_ = {};
    arm_timer();
}

std::chrono::steady_clock::time_point Conn::expiry() const {
    using clock = std::chrono::steady_clock;
    auto expiry = ngtcp2_conn_get_expiry(conn_);
    // ngtcp2's clock is the steady clock's nanoseconds (now_ns).
    return expiry == UINT64_MAX ? clock::time_point::max()
                                : clock::time_point(std::chrono::duration_cast<clock::duration>(std::chrono::nanoseconds(expiry)));
}

void Conn::arm_timer() {
    if (closed_ || delivering_) return;
    auto at = expiry();
    // Nothing is written while an acknowledgement is held, so nothing that
    // falls due before its hold ends (its own delay timer, a probe) needs a
    // wake-up of its own.
    if (holding_ack()) at = hold_until_;
    // Most calls (a packet read, the reader taking its bytes, the answer
    // written) leave the expiry where it was: the wait under way stands, and
    // no timer system call or cancelled handler is paid for it.
    if (timer_at_ == at) return;
    timer_at_ = at;
    timer_.expires_at(at);
    timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto self = weak.lock();
        if (ec || !self || self->closed_) return;
        self->timer_at_.reset();
        int rv = ngtcp2_conn_handle_expiry(self->conn_, now_ns());
        if (rv != 0) {
            self->end(rv == NGTCP2_ERR_IDLE_CLOSE ? "the tunnel connection timed out" : fmt::format("QUIC: {}", ngtcp2_strerror(rv)));
            return;
        }
        self->flush();
    });
}

Task<Status> Conn::handshake() {
    auto self = shared_from_this();
    flush();
    while (!handshake_done_ && !closed_) co_await changed_.wait();
    if (handshake_done_ && !closed_) co_return Status{};
    co_return fail(error_.empty() ? "the tunnel connection closed during its handshake" : error_);
}

StreamHalves Conn::halves() {
    stream_taken_ = true;
    auto self = shared_from_this();
    return {std::make_shared<ConnReader>(self), std::make_shared<ConnWriter>(self)};
}

ResultTask<StreamHalves> Conn::open_stream() {
    auto self = shared_from_this();
    for (;;) {
        if (closed_) co_return fail(error_);
        std::int64_t sid = -1;
        int rv = ngtcp2_conn_open_bidi_stream(conn_, &sid, nullptr);
        if (rv == 0) {
            stream_ = sid;
            co_return halves();
        }
        if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) co_return fail(fmt::format("QUIC: {}", ngtcp2_strerror(rv)));
        co_await changed_.wait();
    }
}

ResultTask<StreamHalves> Conn::accept_stream() {
    auto self = shared_from_this();
    while (stream_ < 0 && !closed_) co_await changed_.wait();
    if (stream_ < 0) co_return fail(error_);
    co_return halves();
}

Task<IoResult<std::size_t>> Conn::read_some(std::span<char> into) {
    auto self = shared_from_this();
    while (recv_at_ == recv_.size() && !recv_fin_ && !closed_ && !stream_closed_) co_await changed_.wait();
    if (recv_at_ == recv_.size()) {
        if (recv_fin_) co_return std::size_t{0};
        co_return IoError{IoError::Kind::transport, error_.empty() ? "tunnel stream reset" : error_};
    }
    auto n = std::min(into.size(), recv_.size() - recv_at_);
    std::memcpy(into.data(), recv_.data() + recv_at_, n);
    recv_at_ += n;
    if (recv_at_ == recv_.size()) {
        recv_.clear();
        recv_at_ = 0;
    }
    if (!closed_) {
        ngtcp2_conn_extend_max_stream_offset(conn_, stream_, n);
        ngtcp2_conn_extend_max_offset(conn_, n);
        flush();
    }
    co_return n;
}

Task<IoResult<std::size_t>> Conn::write_some(std::span<const char> bytes) {
    auto self = shared_from_this();
    while (!closed_ && !stream_closed_ && send_.size() >= send_buffer_limit) co_await changed_.wait();
    if (closed_ || stream_closed_ || fin_wanted_) {
        co_return IoError{IoError::Kind::transport, error_.empty() ? "tunnel stream closed" : error_};
    }
    auto n = std::min(bytes.size(), send_buffer_limit - send_.size());
    send_.append(bytes.first(n));
    flush();
    co_return n;
}

bool Conn::write_now(std::span<const char> bytes) {
    if (closed_ || stream_closed_ || fin_wanted_ || send_.size() + bytes.size() > send_buffer_limit) return false;
    send_.append(bytes);
    flush();
    return true;
}

IoResult<Done> Conn::finish() {
    if (closed_) return IoError{IoError::Kind::transport, error_};
    fin_wanted_ = true;
    flush();
    return Done{};
}

// ---- RelayLink ----

RelayLink::RelayLink(std::shared_ptr<EndpointImpl> ep, RelayAddress address) : ep_(ep), address_(std::move(address)) {
    wake_ = std::make_shared<asio::steady_timer>(ep->executor());
}

void RelayLink::start() { asio::co_spawn(ep_.lock()->executor(), run(), asio::detached); }

void RelayLink::stop() {
    stopped_ = true;
    if (link_) link_->shut_down();
    wake_->cancel();
    set_state(State::down, "the endpoint closed");
}

void RelayLink::set_state(State s, std::string error) {
    state_ = s;
    error_ = std::move(error);
    changed_.notify();
}

Task<Status> RelayLink::wait_settled() {
    auto self = shared_from_this();
    while (state_ == State::connecting) co_await changed_.wait();
    if (state_ == State::ready) co_return Status{};
    co_return fail(fmt::format("relay {} is unreachable: {}", address_.url, error_));
}

void RelayLink::send(const EndpointId& to, std::string_view packet) {
    if (state_ != State::ready) return;
    send_frame(rw::encode_packet(rw::Type::send, to, packet));
}

bool RelayLink::send_frame(std::string_view frame) {
    auto link = link_;
    if (!link || link->queued_bytes() >= relay_queue_bytes) return false;
    return link->send(frame);
}

Task<Status> RelayLink::connect_once() {
    auto ep = ep_.lock();
    if (!ep) co_return fail("the endpoint closed");
    auto ex = ep->executor();
    tls_ = ssl::context(ssl::context::tls_client);
    if (ep->options().relay_ca) {
        boost::system::error_code ec;
        tls_.load_verify_file(ep->options().relay_ca->string(), ec);
        if (ec) co_return fail(fmt::format("reading {}: {}", ep->options().relay_ca->string(), ec.message()));
        tls_.set_verify_mode(ssl::verify_peer);
    } else if (auto s = configure_tls_client(tls_.native_handle()); !s) {
        co_return fail(s.error().message());
    }
    auto session = MemoryTls::client(tls_.native_handle(), address_.host);
    if (!session) co_return fail(session.error().message());
    auto link = std::make_shared<TlsLink>(tcp::socket(ex));
    asio::steady_timer limit(ex, relay_connect_limit);
    limit.async_wait([link](boost::system::error_code ec) {
        if (!ec) link->close();
    });
    tcp::resolver resolver(ex);
    auto host = bare_host(address_.host);
    auto service = std::to_string(address_.port);
    auto [rec, results] = co_await resolver.async_resolve(host, service, use_tuple);
    if (rec) co_return fail(rec.message());
    auto [cec, at] = co_await asio::async_connect(link->socket(), results, use_tuple);
    if (cec) co_return fail(cec.message());
    link->socket().set_option(tcp::no_delay(true));
    // The relay's certificate is checked by the session as it was made.
    if (auto shaken = co_await link->handshake(std::move(*session)); !shaken) co_return fail(shaken.error());
    auto challenge = co_await link->read_frame();
    if (!challenge || challenge->type != rw::Type::challenge) co_return fail("the relay sent no challenge");
    auto sig = ep->options().key.sign(rw::challenge_message(challenge->body));
    rw::Hello hello{ep->id(), std::string(reinterpret_cast<const char*>(sig.data()), sig.size()), ep->udp_port()};
    if (!link->send(rw::encode(rw::Type::hello, rw::hello_body(hello)))) co_return fail("TLS: the relay closed");
    auto welcome = co_await link->read_frame();
    if (!welcome || welcome->type != rw::Type::welcome) co_return fail("the relay refused this endpoint's proof");
    limit.cancel();
    link_ = link;
    set_state(State::ready);
    asio::co_spawn(ex, keep_alive(link), asio::detached);
    for (;;) {
        auto frame = co_await link->read_frame();
        if (!frame) break;
        auto split = rw::split_peer(frame->body);
        if (!split) continue;
        auto e = ep_.lock();
        if (!e) break;
        if (frame->type == rw::Type::recv) e->on_packet(split->first, split->second, address_.url);
        else if (frame->type == rw::Type::peer_path) e->on_peer_path(split->first, split->second);
    }
    if (link_ == link) link_.reset();
    link->shut_down();
    link->close();
    wake_->cancel();
    co_return fail("the relay connection ended");
}

Task<void> RelayLink::keep_alive(std::shared_ptr<TlsLink> link) {
    auto self = shared_from_this();
    auto ep = ep_.lock();
    if (!ep) co_return;
    auto keepalive = ep->options().relay_keepalive;
    ep.reset();
    while (link_ == link) {
        wake_->expires_at(link->last_send() + keepalive);
        co_await wake_->async_wait(use_tuple);
        // Nothing went out for the whole while: the link has been idle.
        if (link_ == link && std::chrono::steady_clock::now() - link->last_send() >= keepalive) {
            send_frame(rw::encode(rw::Type::keepalive, {}));
        }
    }
}

Task<void> RelayLink::run() {
    auto self = shared_from_this();
    auto backoff = relay_retry_min;
    while (!stopped_) {
        set_state(State::connecting);
        auto r = co_await connect_once();
        if (stopped_) break;
        if (state_ == State::ready) backoff = relay_retry_min;  // it was up: try again soon
        set_state(State::down, r ? std::string{} : r.error().message());
        // stop() cuts the pause short, so a closed endpoint's tasks all end.
        wake_->expires_after(backoff);
        co_await wake_->async_wait(use_tuple);
        backoff = std::min<std::chrono::milliseconds>(backoff * 2, relay_retry_max);
    }
}

// ---- EndpointImpl ----

Status EndpointImpl::start() {
    VESK_TRY(identity_, make_identity(options_.key));
    if (options_.direct_path) {
        boost::system::error_code ec;
        auto address = asio::ip::make_address(options_.udp_bind, ec);
        if (ec) return fail(fmt::format("invalid UDP address {}", options_.udp_bind));
        udp::endpoint at(address, 0);
        udp_.open(at.protocol(), ec);
        if (!ec) udp_.bind(at, ec);
        if (ec) return fail(fmt::format("binding UDP on {}: {}", options_.udp_bind, ec.message()));
        udp_port_ = udp_.local_endpoint().port();
        asio::co_spawn(ex_, udp_loop(), asio::detached);
    }
    // A listener keeps its relay link from the start; a dialer opens one
    // when it first dials through it.
    if (!options_.relay_url.empty() && options_.accept) {
        VESK_TRY(auto home, parse_relay_url(options_.relay_url));
        home_ = link_for(home);
    }
    return {};
}

std::shared_ptr<RelayLink> EndpointImpl::link_for(const RelayAddress& address) {
    auto& link = links_[address.url];
    if (!link) {
        link = std::make_shared<RelayLink>(shared_from_this(), address);
        link->start();
    }
    return link;
}

void EndpointImpl::close() {
    if (closed_) return;
    closed_ = true;
    std::vector<std::shared_ptr<Conn>> live;
    for (auto& [k, w] : conns_) {
        if (auto c = w.lock()) live.push_back(c);
    }
    for (auto& c : live) c->close();
    // A closed endpoint hands out no more connections; they hold the
    // endpoint, so keeping them would keep both alive.
    incoming_.clear();
    pending_.clear();
    for (auto& [url, link] : links_) link->stop();
    boost::system::error_code ec;
    udp_.close(ec);
    changed_.notify();
}

ResultTask<std::shared_ptr<QuicConnection>> EndpointImpl::connect(EndpointId peer, RelayAddress relay) {
    auto self = shared_from_this();
    if (closed_) co_return fail("the tunnel endpoint is closed");
    auto link = link_for(relay);
    auto settled = co_await link->wait_settled();
    auto& route = route_for(peer);
    if (route.relay_url.empty() || !route.direct) route.relay_url = relay.url;
    if (!settled && !route.direct) co_return fail(settled.error());
    auto c = std::make_shared<Conn>(self, peer, false);
    if (auto s = c->init_client(*identity_); !s) co_return fail(s.error());
    auto shaken = co_await c->handshake();
    if (!shaken) co_return fail(shaken.error());
    co_return std::shared_ptr<QuicConnection>(c);
}

ResultTask<std::shared_ptr<QuicConnection>> EndpointImpl::accept() {
    auto self = shared_from_this();
    while (incoming_.empty() && !closed_) co_await changed_.wait();
    if (incoming_.empty()) co_return fail("the tunnel endpoint is closed");
    auto c = incoming_.front();
    incoming_.pop_front();
    co_return std::shared_ptr<QuicConnection>(c);
}

void EndpointImpl::send_packet(const EndpointId& to_in, std::string_view packet) {
    if (closed_) return;
    if (options_.on_packet_sent) options_.on_packet_sent(packet.size(), direct_to(to_in));
    auto& route = route_for(to_in);
    EndpointId to = to_in;
    if (auto m = options_.misroute.find(to); m != options_.misroute.end()) to = m->second;
    if (route.direct && route.candidate) {
        std::string body(reinterpret_cast<const char*>(id().bytes.data()), key_bytes);
        body.append(packet);
        return send_udp(Udp::quic, *route.candidate, body);
    }
    auto url = route.relay_url.empty() && home_ ? home_->address().url : route.relay_url;
    auto it = links_.find(url);
    if (it != links_.end()) it->second->send(to, packet);
}

void EndpointImpl::on_packet(EndpointId from, std::string_view packet, const std::string& relay_url) {
    if (closed_) return;
    for (auto& [dialed, actual] : options_.misroute) {
        if (from == actual) from = dialed;
    }
    // Answers go back the way the peer's packets came.
    auto came_by = [&] {
        auto& route = route_for(from);
        if (!relay_url.empty() && !route.direct) route.relay_url = relay_url;
    };
    ngtcp2_version_cid vc{};
    auto data = reinterpret_cast<const std::uint8_t*>(packet.data());
    if (ngtcp2_pkt_decode_version_cid(&vc, data, packet.size(), cid_bytes) != 0) return;
    auto it = conns_.find(cid_key(vc.dcid, vc.dcidlen));
    if (it != conns_.end()) {
        if (auto c = it->second.lock(); c && c->peer() == from) {
            came_by();
            c->on_packet(packet);
        }
        return;
    }
    if (!options_.accept) return;
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, data, packet.size()) != 0) return;
    auto c = std::make_shared<Conn>(shared_from_this(), from, true);
    if (!c->init_server(*identity_, hd)) return;
    hold(c);
    came_by();
    c->on_packet(packet);
}

bool EndpointImpl::has_connection_with(const EndpointId& peer) const {
    return std::any_of(conns_.begin(), conns_.end(), [&](const auto& entry) {
        auto c = entry.second.lock();
        return c && c->peer() == peer;
    });
}

Route& EndpointImpl::route_for(const EndpointId& peer) {
    if (routes_.size() >= max_routes && !routes_.count(peer)) {
        std::erase_if(routes_, [&](const auto& entry) { return !has_connection_with(entry.first); });
    }
    return routes_[peer];
}

// Taken only for a peer this endpoint is connecting to or connected with,
// and only so many a second: the relay names the address, and the probes
// would go wherever it says.
void EndpointImpl::on_peer_path(const EndpointId& peer, std::string_view address) {
    if (!options_.direct_path || closed_ || !has_connection_with(peer) || !paths_taken_.take()) return;
    auto parsed = parse_daemon_address(std::string(address));
    if (!parsed) return;
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(bare_host(parsed->host), ec);
    if (ec) return;
    udp::endpoint to(ip, parsed->port);
    auto& route = route_for(peer);
    random_bytes(reinterpret_cast<std::uint8_t*>(&route.nonce), sizeof route.nonce);
    asio::co_spawn(ex_, probe(peer, to, route.nonce), asio::detached);
}

void EndpointImpl::send_udp(Udp kind, const udp::endpoint& to, std::string_view body) {
    auto datagram = std::make_shared<std::string>(1, static_cast<char>(kind));
    datagram->append(body);
    udp_.async_send_to(asio::buffer(*datagram), to, [datagram](boost::system::error_code, std::size_t) {});
}

Task<void> EndpointImpl::probe(EndpointId peer, udp::endpoint to, std::uint64_t nonce) {
    auto self = shared_from_this();
    std::string body(reinterpret_cast<const char*>(id().bytes.data()), key_bytes);
    body.append(reinterpret_cast<const char*>(&nonce), sizeof nonce);
    for (int i = 0; i < probe_tries && !closed_; ++i) {
        auto route = routes_.find(peer);
        if (route == routes_.end() || route->second.direct || route->second.nonce != nonce) co_return;
        if (probes_sent_.take()) send_udp(Udp::probe, to, body);
        asio::steady_timer pause(ex_, probe_interval);
        co_await pause.async_wait(use_tuple);
    }
}

Task<void> EndpointImpl::udp_loop() {
    auto self = shared_from_this();
    std::vector<char> buf(65536);
    while (!closed_) {
        udp::endpoint from;
        auto [ec, n] = co_await udp_.async_receive_from(asio::buffer(buf), from, use_tuple);
        if (ec) {
            if (closed_ || ec == asio::error::operation_aborted) co_return;
            continue;
        }
        if (n < 1 + key_bytes) continue;
        auto kind = static_cast<Udp>(buf[0]);
        auto sender = rw::split_peer(std::string_view(buf.data() + 1, n - 1));
        if (!sender) continue;
        auto [peer, rest] = *sender;
        if (kind == Udp::quic) {
            on_packet(peer, rest, {});
        } else if (kind == Udp::probe && rest.size() == sizeof(std::uint64_t)) {
            std::string reply(reinterpret_cast<const char*>(id().bytes.data()), key_bytes);
            reply.append(rest);
            send_udp(Udp::probe_reply, from, reply);
        } else if (kind == Udp::probe_reply && rest.size() == sizeof(std::uint64_t)) {
            auto route = routes_.find(peer);
            if (route == routes_.end()) continue;
            std::uint64_t nonce = 0;
            std::memcpy(&nonce, rest.data(), sizeof nonce);
            if (route->second.nonce != 0 && nonce == route->second.nonce) {
                route->second.direct = true;
                route->second.candidate = from;
            }
        }
    }
}

}  // namespace

Result<RelayAddress> parse_relay_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.substr(0, scheme.size()) != scheme) return fail(fmt::format("relay URL {} is not https", url));
    auto rest = url.substr(scheme.size());
    if (auto slash = rest.find('/'); slash != std::string_view::npos) {
        if (rest.substr(slash) != "/") return fail(fmt::format("relay URL {} has a path", url));
        rest = rest.substr(0, slash);
    }
    if (rest.empty()) return fail(fmt::format("relay URL {} has no host", url));
    RelayAddress out;
    out.url = std::string(url);
    bool bracketed = rest.front() == '[';
    auto colon = bracketed ? rest.find("]:") : rest.rfind(':');
    if (bracketed && rest.find(']') == std::string_view::npos) return fail(fmt::format("relay URL {} has a bad host", url));
    if (colon != std::string_view::npos && (!bracketed || true)) {
        auto port_at = bracketed ? colon + 2 : colon + 1;
        auto port_text = rest.substr(port_at);
        unsigned port = 0;
        if (port_text.empty() || port_text.size() > 5) return fail(fmt::format("relay URL {} has a bad port", url));
        for (char c : port_text) {
            if (c < '0' || c > '9') return fail(fmt::format("relay URL {} has a bad port", url));
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        if (port == 0 || port > 65535) return fail(fmt::format("relay URL {} has a bad port", url));
        out.port = static_cast<std::uint16_t>(port);
        out.host = std::string(rest.substr(0, bracketed ? colon + 1 : colon));
    } else {
        out.host = std::string(rest);
    }
    if (out.host.empty() || out.host == "[]") return fail(fmt::format("relay URL {} has no host", url));
    return out;
}

Result<std::shared_ptr<Endpoint>> Endpoint::bind(const boost::asio::any_io_executor& executor, EndpointOptions options) {
    auto ep = std::make_shared<EndpointImpl>(executor, std::move(options));
    VESK_TRY_STATUS(ep->start());
    return std::shared_ptr<Endpoint>(ep);
}

}  // namespace vesk::tunnel

#pragma once
// One TLS connection over memory buffers, either side: the socket's
// bytes are fed in and taken out by the caller, which reads and writes the
// socket as plain TCP. So a record can be made and sent from whichever
// thread holds the owner's lock, while a read of the socket stays pending
// elsewhere (one OpenSSL session must never be used by two threads at once).
#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace vesk::tunnel {

class MemoryTls {
public:
    // Verifies the peer as `context` says, and that it is `host`.
    static Result<std::unique_ptr<MemoryTls>> client(SSL_CTX* context, const std::string& host);
    // Answers a client's handshake with what `context` holds.
    static Result<std::unique_ptr<MemoryTls>> server(SSL_CTX* context);
    ~MemoryTls();
    MemoryTls(const MemoryTls&) = delete;
    MemoryTls& operator=(const MemoryTls&) = delete;

    enum class Step { done, wants_input };
    // One turn of the handshake; its records wait in the output.
    Result<Step> handshake();
    // Bytes read off the socket.
    void feed(std::string_view bytes);
    // Appends what the fed records hold; false once the peer closed (or a
    // record failed): nothing more will come.
    bool read(std::string& into);
    // Makes records of `bytes`; false when the session is over.
    bool write(std::string_view bytes);
    // Moves the records waiting to go out to the end of `into`.
    void take_output(std::string& into);
    std::size_t output_bytes() const;

private:
    explicit MemoryTls(SSL* ssl);
    static Result<std::unique_ptr<MemoryTls>> over_memory(SSL* ssl);
    SSL* ssl_;
    bool unread_ = false;  // bytes were fed since the session last wanted more
    bool open_ = true;
};

}  // namespace vesk::tunnel

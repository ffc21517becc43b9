#pragma once
// The two halves of one bidirectional byte stream (a QUIC stream, or a pipe
// in tests), as the pump uses them. Each half has one user at a time, and
// every call runs on the stream's executor.
#include <cstddef>
#include <span>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "tunnel/frame.hpp"

namespace vesk::tunnel {

namespace net = boost::asio;
template <class T = void>
using Task = net::awaitable<T>;

template <class T>
using IoResult = std::variant<T, IoError>;
struct Done {};

class StreamReader {
public:
    virtual ~StreamReader() = default;
    // Some bytes into `into`; 0 at the end of the stream.
    virtual Task<IoResult<std::size_t>> read_some(std::span<char> into) = 0;
};

class StreamWriter {
public:
    virtual ~StreamWriter() = default;
    // Some of `bytes` accepted; 0 when the stream took none.
    virtual Task<IoResult<std::size_t>> write_some(std::span<const char> bytes) = 0;
    // All of `bytes` taken without waiting, or none (false): for a caller
    // that cannot wait, such as another thread holding the stream's lock.
    virtual bool write_now(std::span<const char> /*bytes*/) { return false; }
    // No more bytes will follow: the peer reads the end of the stream.
    virtual Task<IoResult<Done>> finish() = 0;
};

}  // namespace vesk::tunnel

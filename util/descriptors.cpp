#include "util/descriptors.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vesk {

std::optional<DescriptorLimitRaise> raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return std::nullopt;
    auto before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    return DescriptorLimitRaise{static_cast<std::size_t>(before), static_cast<std::size_t>(limit.rlim_cur)};
}

std::size_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

bool out_of_descriptors(int error_number) { return error_number == EMFILE || error_number == ENFILE; }

DescriptorReserve::DescriptorReserve() { open(); }

DescriptorReserve::~DescriptorReserve() {
    if (fd_ >= 0) ::close(fd_);
}

void DescriptorReserve::open() {
    if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void DescriptorReserve::shed_one(int listener) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) ::close(fd);
    open();
}

std::chrono::milliseconds AcceptBackoff::next() {
    auto now = pause_;
    pause_ = std::min(pause_ * 2, max);
    return now;
}

}  // namespace vesk

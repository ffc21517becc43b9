#pragma once
// A small HTTP server on 127.0.0.1 for tests (the update manifest, a model
// API): HTTPS with a certificate from a CA made at start, or plain HTTP,
// serving set answers by path and recording every request's path,
// Authorization and User-Agent headers and body.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::testing {

struct ServedAnswer {
    int status = 200;
    std::string body;
    std::optional<std::string> location;  // a Location header
    bool truncated = false;               // announces twice the body, sends it, closes
    std::optional<std::string> content_type;
    std::optional<std::string> www_authenticate;  // a WWW-Authenticate header
    bool hold = false;  // never answers; the connection stays open until the server stops
    bool pause_midway = false;  // sends half the body, the rest once the server stops
};

struct ServedRequest {
    std::string method;
    std::string path;
    std::optional<std::string> authorization;
    std::optional<std::string> user_agent;
    std::string body;
};

class HttpServer {
public:
    explicit HttpServer(bool tls = true);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void serve(const std::string& path, ServedAnswer answer);
    // Answers every request that no path was set for (by default 404).
    void serve_rest(std::function<ServedAnswer(const ServedRequest&)> answer);
    std::string url(const std::string& path) const;  // path begins with "/"
    std::filesystem::path ca_file() const;
    std::vector<ServedRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::testing

#include "daemon/daemon.hpp"

#include "util/log.hpp"

namespace vesk::daemon {
namespace {

// Until the message layer is built in, a connection that speaks is told
// nothing and closed, so a client fails at once instead of waiting forever.
class UnroutedHandler : public ConnectionHandler {
public:
    explicit UnroutedHandler(std::weak_ptr<Connection> connection) : connection_(std::move(connection)) {}
    void on_text(std::string) override {
        if (auto c = connection_.lock()) {
            log::get("veskd")->warn("connection {}: no message layer in this build, closing", c->id());
            c->close();
        }
    }
    void on_closed() override {}

private:
    std::weak_ptr<Connection> connection_;
};

class UnroutedLayer : public MessageLayer {
public:
    HandlerFactory handler_factory(DaemonContext&) override {
        return [](std::shared_ptr<Connection> c) { return std::make_shared<UnroutedHandler>(c); };
    }
    void session_completed(const SessionRecord&, std::optional<int>) override {}
};

}  // namespace

std::unique_ptr<MessageLayer> make_message_layer() { return std::make_unique<UnroutedLayer>(); }

}  // namespace vesk::daemon

// A control socket peer's state, and one call of it as the operation handlers see it.
#pragma once

#include "ControlServer.h"
#include "IOService.h"
#include "kern_thread.h"

#include <map>

class IOUserClient;
class IONotifier;

// Lives on the peer's thread: only its handlers touch the maps. Notification handlers of other
// threads reach the peer through a weak pointer and only send.
class ControlServer::Session : public qx::msg::Server::Session,
                               public std::enable_shared_from_this<ControlServer::Session> {
public:
    Session(KernelHost& host, std::shared_ptr<qx::msg::Server::Peer> peer);

    bool message(qx::msg::Server::Peer& peer, const qx::msg::Header& h, std::vector<uint8_t>& payload) override;
    // Holds nothing: no user client and no notifier.
    bool idle() const override { return clients.empty() && notifiers.empty(); }
    // Removes its notifiers and tells its user clients that the client died.
    void closed(qx::msg::Server::Peer& peer) override;

    // Sends an event or reply; false once the peer is gone.
    bool send(uint16_t op, uint32_t seq, const qx::control::Writer& w);

    KernelHost& host;
    const std::shared_ptr<qx::msg::Server::Peer> peer;
    const kern_identity who;
    uint32_t next = 1;
    std::map<uint32_t, IOUserClient*> clients; // retained
    std::map<uint32_t, IONotifier*> notifiers;
    // The services of interest notifiers, held while the notifier lives: a notifier is dropped
    // with its service, and remove() must not meet a freed one.
    std::map<uint32_t, OSPtr<IOService>> interestServices;
};

namespace qx::control {

// One request being served: its decoder, the reply's body after the result, and the peer.
struct Call {
    ControlServer::Session& session;
    const Header& header;
    Reader in;
    Writer out;
    // A handler that must answer before it acts further (a notifier whose first events follow the
    // reply) answers through here; the server then sends no second reply.
    void replyNow(int32_t result);
    bool replied = false;
};

// Who may call an operation.
enum class Caller { Anyone, HostUser /* root or qxkernd's own user */ };

// An operation: its handler returns the result (an IOKit result, or an errno value for the BSD
// ioctls) and fills the body; `refused` is the result for a caller not let in, `tooLarge` the one
// sent instead of a reply past the frame limit.
struct Operation {
    uint16_t op;
    int32_t (*handler)(Call& call);
    Caller caller;
    int32_t refused;
    int32_t tooLarge;
};

// Every operation of the socket, in operation order.
const std::vector<Operation>& operations();

} // namespace qx::control

#pragma once

#include <QHostAddress>

#include <optional>

#include <sys/types.h>

namespace wexo::relay {

// Which Unix user owns the other end of a TCP connection made on this machine. The kernel's
// socket diagnostics (netlink, as `ss -e` reads them) look the peer's socket up by its four
// addresses and give its owner: no secret has to be handed around, and the browser that opens
// the sign-in page is checked like any other client.
class PeerOwner {
public:
    // The owner of the socket at peer:peerPort connected to local:localPort; nothing when the
    // kernel cannot tell (no such socket any more, socket diagnostics unavailable).
    static std::optional<uid_t> of(const QHostAddress& local, quint16 localPort, const QHostAddress& peer,
                                   quint16 peerPort);
};

} // namespace wexo::relay

/*
 * Finds the owner of a local TCP client's socket by asking the kernel's socket diagnostics over
 * netlink. It builds an exact-lookup request keyed by the client's address and port as source and
 * this end's as destination, sends one datagram and reads one reply. A user id comes back only
 * when the reply is a socket message whose family and ports match the question. NetlinkSocket
 * closes the descriptor on every return path.
 */
#include "PeerOwner.h"

#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wexo::relay {

namespace {

// Writes address into a diagnostics address field (four 32-bit words, network order).
void putAddress(const QHostAddress& address, __be32* field, int family) {
    // toIPv4Address is in host order, so htonl puts it into network order. It fills the first
    // word, and the other three stay zero because the request is value-initialized.
    if (family == AF_INET) {
        const quint32 ip = htonl(address.toIPv4Address());
        std::memcpy(field, &ip, sizeof ip);
        return;
    }
    const Q_IPV6ADDR ip = address.toIPv6Address();
    std::memcpy(field, ip.c, sizeof ip.c);
}

// Owns one netlink descriptor, which is negative when socket() failed. Copying is deleted so the
// descriptor cannot be closed twice.
class NetlinkSocket {
public:
    NetlinkSocket()
        : m_fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~NetlinkSocket() {
        if (m_fd >= 0)
            close(m_fd);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::optional<uid_t> PeerOwner::of(const QHostAddress& local, quint16 localPort, const QHostAddress& peer,
                                   quint16 peerPort) {
    const bool v4 = peer.protocol() == QAbstractSocket::IPv4Protocol;
    const int family = v4 ? AF_INET : AF_INET6;
    // Both ends must be the same family, since the request carries one family for both addresses.
    if (local.protocol() != peer.protocol())
        return std::nullopt;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<__u8>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All TCP states are accepted, so the lookup also finds a socket that is already closing.
    message.request.idiag_states = ~0U;
    // The peer's socket: its source is the peer, its destination this end.
    message.request.id.idiag_sport = htons(peerPort);
    message.request.id.idiag_dport = htons(localPort);
    putAddress(peer, message.request.id.idiag_src, family);
    putAddress(local, message.request.id.idiag_dst, family);
    // Without a cookie, the kernel finds the socket by its addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    NetlinkSocket netlink;
    if (netlink.fd() < 0)
        return std::nullopt;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // The zeroed address sends the datagram to the kernel. A short or failed send gives nothing.
    if (sendto(netlink.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message))
        return std::nullopt;

    // An exact lookup has one answer: the socket, or an error (no such socket, not allowed).
    struct {
        nlmsghdr header;
        inet_diag_msg socket;
    } answer{};
    // An error reply is shorter than this struct or has another message type, so the check below
    // turns it into nothing.
    const ssize_t received = recv(netlink.fd(), &answer, sizeof answer, 0);
    if (received < static_cast<ssize_t>(sizeof answer) || answer.header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        answer.socket.idiag_family != family || ntohs(answer.socket.id.idiag_sport) != peerPort ||
        ntohs(answer.socket.id.idiag_dport) != localPort)
        return std::nullopt;
    return static_cast<uid_t>(answer.socket.idiag_uid);
}

} // namespace wexo::relay

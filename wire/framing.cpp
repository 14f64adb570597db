/*
 * Sends and receives whole messages on a stream socket, where one call may move just part of a
 * message, so both directions loop until everything has passed. send_message encodes first, then
 * writes header, payload and descriptors together. recv_message reads the header alone, checks
 * type, direction and length, and only then allocates and reads the payload for decode_payload to
 * validate. Received descriptors are owned by a local vector from the moment they are collected,
 * so an early return closes them.
 */
#include "framing.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace wire {
namespace {

enum class Wait { READABLE, INTERRUPTED, TIMED_OUT };

// Waits until sock is readable, interrupt_fd fired, or timeout_ms passed.
Wait wait_readable(int sock, int interrupt_fd, int timeout_ms) {
  // With no interrupt descriptor and no timeout there is nothing to watch besides the socket, so
  // the read that follows does the waiting.
  if (interrupt_fd < 0 && timeout_ms < 0) return Wait::READABLE;
  pollfd fds[2] = {{sock, POLLIN, 0}, {interrupt_fd, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, interrupt_fd < 0 ? 1 : 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::READABLE;  // let the read report the failure
    if (n == 0) return Wait::TIMED_OUT;
    // Looked at before the socket, so an interruption wins when both are ready.
    if (interrupt_fd >= 0 && fds[1].revents) return Wait::INTERRUPTED;
    return Wait::READABLE;
  }
}

// Closes nothing itself: it collects the descriptors from the control data into fds, whose
// elements close them unless they are moved out.
void close_cmsg_fds(msghdr &msg, std::vector<UniqueFd> &fds) {
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len counts the control header too. With two 4-byte descriptors, 8 bytes remain after
    // subtracting CMSG_LEN(0), so n is 2.
    size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t k = 0; k < n; ++k) {
      int fd;
      // Copied bytewise because CMSG_DATA is not guaranteed to be aligned for an int.
      std::memcpy(&fd, CMSG_DATA(c) + k * sizeof(int), sizeof(int));
      fds.emplace_back(fd);
    }
  }
}

// Reads exactly len bytes.
enum class Read { OK, ERROR, INTERRUPTED, TIMED_OUT };

// A len of 0 returns OK without touching the socket, which is how messages with an empty payload
// pass.
Read read_exact(int sock, uint8_t *buf, size_t len, int interrupt_fd, int timeout_ms,
                std::string &error) {
  size_t got = 0;
  while (got < len) {
    // The timeout applies to each wait, so it starts afresh after every piece that arrives.
    Wait w = wait_readable(sock, interrupt_fd, timeout_ms);
    if (w == Wait::INTERRUPTED) return Read::INTERRUPTED;
    if (w == Wait::TIMED_OUT) return Read::TIMED_OUT;
    ssize_t n = recv(sock, buf + got, len - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ECONNRESET) n = 0;  // a peer that died with answers unread
    if (n < 0) {
      error = std::string("read failed: ") + std::strerror(errno);
      return Read::ERROR;
    }
    if (n == 0) {
      error = "the connection ended inside a message";
      return Read::ERROR;
    }
    got += static_cast<size_t>(n);
  }
  return Read::OK;
}

}  // namespace

bool send_message(int sock, const Message &m, std::string &error) {
  std::string payload;
  // Encoding comes before any write, so a message that does not fit its signature puts no bytes on
  // the stream.
  if (!encode_payload(m, payload, error)) return false;
  uint8_t header[kHeaderSize];
  for (int k = 0; k < 4; ++k) {
    header[k] = static_cast<uint8_t>(m.type >> (8 * k));
    header[4 + k] = static_cast<uint8_t>(payload.size() >> (8 * k));
  }
  iovec iov[2] = {{header, sizeof header}, {payload.data(), payload.size()}};
  // A plain char array could start at an address unsuitable for the cmsghdr that is written into
  // it.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = payload.empty() ? 1 : 2;
  if (!m.fds.empty()) {
    if (m.fds.size() > static_cast<size_t>(kMaxFds)) {
      error = "too many descriptors";
      return false;
    }
    msg.msg_control = control;
    // CMSG_SPACE includes the padding after the data and sizes the buffer; CMSG_LEN below leaves
    // it out and gives the length of the entry.
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * m.fds.size());
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * m.fds.size());
    for (size_t k = 0; k < m.fds.size(); ++k) {
      int fd = m.fds[k].get();
      std::memcpy(CMSG_DATA(c) + k * sizeof(int), &fd, sizeof(int));
    }
  }
  uint64_t total = sizeof header + payload.size();
  uint64_t sent = 0;
  while (sent < total) {
    // MSG_NOSIGNAL makes a vanished peer show up as an error here instead of a SIGPIPE that could
    // end the process.
    ssize_t n = sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("write failed: ") + std::strerror(errno);
      return false;
    }
    sent += static_cast<uint64_t>(n);
    // Descriptors went with the first bytes; advance the iovecs past what was sent.
    msg.msg_control = nullptr;
    // Without clearing the control data, a second sendmsg would pass the same descriptors again.
    msg.msg_controllen = 0;
    size_t skip = static_cast<size_t>(n);
    // After a partial send of 13 bytes with an 8-byte header and a 20-byte payload, the header
    // entry is dropped, skip becomes 5, and the payload entry starts at byte 5 with 15 left.
    while (msg.msg_iovlen > 0 && skip >= msg.msg_iov[0].iov_len) {
      skip -= msg.msg_iov[0].iov_len;
      ++msg.msg_iov;
      --msg.msg_iovlen;
    }
    if (msg.msg_iovlen > 0) {
      msg.msg_iov[0].iov_base = static_cast<char *>(msg.msg_iov[0].iov_base) + skip;
      msg.msg_iov[0].iov_len -= skip;
    }
  }
  return true;
}

Recv recv_message(int sock, Direction direction, Message &out, std::string &error, int interrupt_fd,
                  int timeout_ms) {
  uint8_t header[kHeaderSize];
  std::vector<UniqueFd> fds;
  size_t got = 0;
  // The first read takes the descriptors; a frame's header may still arrive in pieces.
  while (got < kHeaderSize) {
    Wait w = wait_readable(sock, interrupt_fd, timeout_ms);
    if (w == Wait::INTERRUPTED) return Recv::INTERRUPTED;
    if (w == Wait::TIMED_OUT) {
      error = "no answer within " + std::to_string(timeout_ms / 1000) + " s";
      return Recv::TIMED_OUT;
    }
    // Has room for more than the kMaxFds that send_message allows; what still does not fit sets
    // MSG_CTRUNC, tested below.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (kMaxFds + 1))];
    iovec iov{header + got, kHeaderSize - got};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // The flag marks descriptors close-on-exec as they arrive, leaving no moment in which another
    // thread's fork and exec could inherit them.
    ssize_t n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    // A peer that died with answers unread resets the connection: it hung up.
    if (n < 0 && errno == ECONNRESET) n = 0;
    if (n < 0) {
      error = std::string("read failed: ") + std::strerror(errno);
      return Recv::ERROR;
    }
    // Must come before the returns below, so that descriptors delivered with a refused message
    // have an owner that closes them.
    close_cmsg_fds(msg, fds);
    if (msg.msg_flags & MSG_CTRUNC) {
      error = "a message came with more descriptors than any message carries";
      return Recv::ERROR;
    }
    if (n == 0) {
      // Only a close before the first header byte is an orderly end; after, say, 3 bytes it is an
      // error.
      if (got == 0 && fds.empty()) return Recv::END;
      error = "the connection ended inside a message header";
      return Recv::ERROR;
    }
    got += static_cast<size_t>(n);
  }
  uint32_t type = 0;
  uint64_t len = 0;
  for (int k = 0; k < 4; ++k) {
    type |= static_cast<uint32_t>(header[k]) << (8 * k);
    len |= static_cast<uint64_t>(header[4 + k]) << (8 * k);
  }
  const MessageDef *def = find_message_def(type);
  // directions is a set of bits, so a type such as HELLO, marked for both ways, passes for either.
  if (!def || !(def->directions & direction)) {
    error = "unexpected message type " + std::to_string(type);
    return Recv::ERROR;
  }
  // The length comes from the peer, so it is limited before it decides the size of the allocation.
  if (len > kMaxPayload) {
    error = std::string(def->name) + ": payload length " + std::to_string(len) +
            " over the limit of " + std::to_string(kMaxPayload);
    return Recv::ERROR;
  }
  std::vector<uint8_t> payload(len);
  switch (read_exact(sock, payload.data(), len, interrupt_fd, timeout_ms, error)) {
    case Read::OK:
      break;
    case Read::INTERRUPTED:
      return Recv::INTERRUPTED;
    case Read::TIMED_OUT:
      error = "no answer within " + std::to_string(timeout_ms / 1000) + " s";
      return Recv::TIMED_OUT;
    default:
      return Recv::ERROR;
  }
  // Descriptors move to out only once payload and count agree. On failure they are closed, though
  // out may already hold the new type and some values.
  if (!decode_payload(type, payload, fds.size(), out, error)) return Recv::ERROR;
  out.fds = std::move(fds);
  return Recv::OK;
}

}  // namespace wire

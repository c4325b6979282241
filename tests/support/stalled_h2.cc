/*
 * Builds the bytes of one complete gRPC request by hand, sends the same bytes on each connection,
 * then lets one background thread read all the replies. That thread answers SETTINGS and PING
 * frames but never widens the flow-control window, so a conforming server can send at most 65,535
 * bytes of DATA per connection. The descriptor list is filled before the thread starts and cleared
 * only after it is joined, so it needs no lock; the counters and the stop flag are atomic.
 */
#include "support/stalled_h2.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>

namespace vtr::testing_support {
namespace {

constexpr uint8_t kData = 0x0, kHeaders = 0x1, kSettings = 0x4, kPing = 0x6;
// Acknowledgement and end of stream share bit 0x1; the frame type decides which is meant.
constexpr uint8_t kAck = 0x1, kEndStream = 0x1, kEndHeaders = 0x4;

// Appends the nine-byte frame header, big-endian, then the payload. Five bytes of DATA ending
// stream 1 get the header 00 00 05 00 01 00 00 00 01. The length field has 24 bits.
void Frame(std::string* out, uint8_t type, uint8_t flags, uint32_t stream,
           const std::string& payload) {
  const uint32_t length = static_cast<uint32_t>(payload.size());
  out->push_back(static_cast<char>(length >> 16));
  out->push_back(static_cast<char>(length >> 8));
  out->push_back(static_cast<char>(length));
  out->push_back(static_cast<char>(type));
  out->push_back(static_cast<char>(flags));
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(stream >> shift));
  out->append(payload);
}

// An HPACK string: no Huffman coding, its length as a 7-bit prefix integer.
void HpackString(std::string* out, const std::string& text) {
  size_t length = text.size();
  // Lengths from 127 up fill the prefix and continue in 7-bit groups, lowest first, with the high
  // bit set on all but the last. A length of 300 leaves 173 and gives 7F AD 01; 127 gives 7F 00.
  if (length < 127) {
    out->push_back(static_cast<char>(length));
  } else {
    out->push_back(127);
    for (length -= 127; length >= 128; length >>= 7) {
      out->push_back(static_cast<char>((length & 0x7f) | 0x80));
    }
    out->push_back(static_cast<char>(length));
  }
  out->append(text);
}

// A literal header field without indexing, with a literal name.
void Header(std::string* out, const std::string& name, const std::string& value) {
  // A zero byte selects this form and says that the name follows as a string. Nothing enters the
  // HPACK table, so the block reads the same on every connection.
  out->push_back(0);
  HpackString(out, name);
  HpackString(out, value);
}

bool SendAll(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Returns a connected blocking socket that the caller must close, or -1.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

StalledClients::StalledClients(int port, int count, const std::string& method,
                               const std::map<std::string, std::string>& metadata) {
  // HTTP/2 wants the pseudo-headers before all others, and metadata names in lower case. The block
  // goes out as a single HEADERS frame marked complete, so it must fit the peer's frame size
  // limit.
  std::string headers;
  Header(&headers, ":method", "POST");
  Header(&headers, ":scheme", "http");
  Header(&headers, ":path", method);
  Header(&headers, ":authority", "127.0.0.1:" + std::to_string(port));
  Header(&headers, "content-type", "application/grpc");
  Header(&headers, "te", "trailers");
  for (const auto& [key, value] : metadata) Header(&headers, key, value);
  // The fixed client preface must come first, and a SETTINGS frame must follow it directly, even
  // an empty one.
  std::string call = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  Frame(&call, kSettings, 0, 0, "");  // the defaults: a 65,535-byte window
  Frame(&call, kHeaders, kEndHeaders, 1, headers);
  Frame(&call, kData, kEndStream, 1, std::string(5, '\0'));  // an empty message
  for (int i = 0; i < count; ++i) {
    int fd = Connect(port);
    if (fd < 0) continue;
    if (!SendAll(fd, call)) {
      ::close(fd);
      continue;
    }
    fds_.push_back(fd);
  }
  // Started last, because Pump sizes its buffers from fds_ and reads it without a lock.
  pump_ = std::thread([this] { Pump(); });
}

StalledClients::~StalledClients() { Close(); }

void StalledClients::Close() {
  // The thread must end before the descriptors are closed, or it could poll a number already
  // reused for something else. A second call finds no thread to join and no descriptors, so the
  // destructor may follow an explicit Close.
  stop_ = true;
  if (pump_.joinable()) pump_.join();
  for (int fd : fds_) ::close(fd);
  fds_.clear();
}

// Reads every connection's frames: acknowledges SETTINGS and PINGs, counts
// DATA, and never sends WINDOW_UPDATE.
void StalledClients::Pump() {
  std::vector<std::string> pending(fds_.size());
  std::set<size_t> replied;
  std::vector<pollfd> polled;
  for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
  char buf[65536];
  while (!stop_) {
    // The 50 ms limit bounds how long an idle thread takes to notice stop_.
    if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
    for (size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].fd < 0 || !(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(polled[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) {
        // poll skips negative descriptors, so a finished connection no longer wakes the loop.
        polled[i].fd = -1;  // closed by the server: stays in fds_ to be closed here
        continue;
      }
      std::string& in = pending[i];
      in.append(buf, static_cast<size_t>(n));
      while (in.size() >= 9) {
        const auto* b = reinterpret_cast<const unsigned char*>(in.data());
        const size_t length = (size_t{b[0]} << 16) | (size_t{b[1]} << 8) | b[2];
        // A partial frame stays in `pending` until later reads complete it: length bytes 00 40 00
        // mean 16,384, so 16,393 bytes must be there.
        if (in.size() < 9 + length) break;
        const uint8_t type = b[3], flags = b[4];
        std::string reply;
        if (type == kSettings && !(flags & kAck)) Frame(&reply, kSettings, kAck, 0, "");
        // A PING acknowledgement must carry the same payload back.
        if (type == kPing && !(flags & kAck)) Frame(&reply, kPing, kAck, 0, in.substr(9, length));
        if (type == kData && length > 0) {
          data_bytes_ += static_cast<long long>(length);
          // insert reports true only for a connection's first DATA frame with a payload, so each
          // connection counts once.
          if (replied.insert(i).second) ++replying_;
        }
        if (!reply.empty()) SendAll(polled[i].fd, reply);
        in.erase(0, 9 + length);
      }
    }
  }
}

}  // namespace vtr::testing_support

// Frames on a decoding channel: written with one call each where they are small, read
// back with every field checked.
#include "images/decoder_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "picture/format.h"
#include "posix/fd_io.h"

namespace images {
namespace {

// Little-endian fields appended to a frame's bytes.
class Writer {
 public:
  // The four zero bytes after the type hold the length's place until send() fills them in, because
  // the payload's size is not known yet.
  explicit Writer(Frame type) {
    bytes_.push_back(static_cast<std::uint8_t>(type));
    u32(0);
  }
  // Shifts rather than a memory copy fix the byte order whatever the machine's own: 512 goes out
  // as 00 02 00 00.
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void text(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
  }
  // The frame, or its start when `more` bytes of it follow in a write of their own.
  [[nodiscard]] bool send(int fd, std::size_t more = 0) {
    // The length counts the payload alone, so the five head bytes come off and the bytes still to
    // follow go on. For a 2 x 1 image of six floats the buffer holds 5 + 8 = 13 bytes and 24
    // follow: 13 - 5 + 24 = 32.
    const auto length = static_cast<std::uint32_t>(bytes_.size() - 5 + more);
    for (std::size_t i = 0; i < 4; ++i)
      bytes_[1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return posix::write_all(fd, bytes_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The fields of one frame's payload, read in order; any read past its end spoils it.
class Reader {
 public:
  // Only a reference is kept, so the vector must outlive the reader; a temporary passed here would
  // dangle after this line.
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::uint32_t u32() {
    std::uint32_t v = 0;
    // A short read gives 0 and leaves the position alone. Since the spoiled state stays, callers
    // can read all their fields in a row and ask whole() once, before they use any of them.
    if (!has(4)) return 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes_[at_++]) << (8 * i);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    if (!has(8)) return 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(bytes_[at_++]) << (8 * i);
    return v;
  }
  std::string text(std::size_t most) {
    const std::uint32_t n = u32();
    // The length comes from the other process, so it is held against both the caller's limit and
    // the bytes left before a string is built. When the length itself was cut short, n is 0 but
    // has(0) still answers false, so the empty text is not taken for a real one.
    if (n > most || !has(n)) {
      bad_ = true;
      return {};
    }
    std::string s(bytes_.begin() + static_cast<long>(at_),
                  bytes_.begin() + static_cast<long>(at_ + n));
    at_ += n;
    return s;
  }
  // Whether every field read was there and nothing is left over.
  [[nodiscard]] bool whole() const { return !bad_ && at_ == bytes_.size(); }

 private:
  bool has(std::size_t n) {
    // Subtracting cannot wrap, because at_ moves only after this check and so never passes the
    // size; at_ + n could wrap for a huge n. Once set, bad_ is never cleared, and even a read that
    // would fit is then refused.
    if (bytes_.size() - at_ < n) bad_ = true;
    return !bad_;
  }
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
  bool bad_ = false;
};

// The most a failure's detail or a loader's name may hold.
constexpr std::size_t kMostText = 4096;

std::optional<convert::ImageHeader> parse_header(const std::vector<std::uint8_t>& bytes) {
  Reader r(bytes);
  convert::ImageHeader h;
  h.width = static_cast<int>(r.u32());
  h.height = static_cast<int>(r.u32());
  h.orientation = static_cast<int>(r.u32());
  h.decode_bytes = r.u64();
  h.loader = r.text(sizeof(Request::loader) - 1);
  // Sizes travel unsigned, so one too large for an int turns negative in the cast (0xFFFFFFFF
  // becomes -1) and fails the same test as zero. The loader's limit of 63 bytes lets the name go
  // back out in a Request with its NUL.
  if (!r.whole() || h.width < 1 || h.height < 1 || h.orientation < 1 || h.orientation > 8 ||
      h.loader.empty())
    return std::nullopt;
  return h;
}

// Reads exactly n bytes; false at the end or on an error first.
bool read_exactly(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // A stream may hand over fewer bytes than asked for, so the loop goes on until n is used up.
    // With n at 0 it succeeds without reading, which is what a frame with no payload needs.
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// An image frame's payload of `length` bytes, read straight into the image: its size,
// never more than the picture (a fitted image is at most its 512 x 480 pixels), then
// exactly its pixels. Nullopt when it is not that.
std::optional<imaging::LinearImage> read_image(int fd, std::uint32_t length) {
  std::uint8_t size[8];
  if (length < sizeof size || !read_exactly(fd, size, sizeof size)) return std::nullopt;
  const std::vector<std::uint8_t> fields(size, size + sizeof size);
  Reader r(fields);
  imaging::LinearImage image;
  image.width = static_cast<int>(r.u32());
  image.height = static_cast<int>(r.u32());
  // Checked before the resize, so that the size a worker claims cannot make this process allocate
  // more than one picture: 512 x 480 x 3 floats, 2,949,120 bytes.
  if (image.width < 1 || image.height < 1 || image.width > picture::kWidth ||
      image.height > picture::kHeight)
    return std::nullopt;
  image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
                   3);
  const std::size_t pixel_bytes = image.rgb.size() * sizeof(float);
  // The frame's length must agree exactly with the size it states; a 2 x 1 image needs 32 - 8 =
  // 24. On a mismatch the pixels stay unread and the channel stands in mid-frame, so the caller
  // must not look for another frame. The floats are in the machine's own format, unlike the
  // fields, as both ends share one machine.
  if (length - sizeof size != pixel_bytes ||
      !read_exactly(fd, reinterpret_cast<std::uint8_t*>(image.rgb.data()), pixel_bytes))
    return std::nullopt;
  return image;
}

std::optional<convert::Failure> parse_failure(const std::vector<std::uint8_t>& bytes) {
  Reader r(bytes);
  const std::uint32_t problem = r.u32();
  std::string detail = r.text(kMostText);
  // The cast below is only made for values up to refused. A problem added to the enum after it
  // would be rejected here until this bound is moved.
  if (!r.whole() || problem > static_cast<std::uint32_t>(convert::Problem::refused))
    return std::nullopt;
  return convert::Failure{static_cast<convert::Problem>(problem), std::move(detail)};
}

std::optional<Ending> parse_ending(const std::vector<std::uint8_t>& bytes) {
  Reader r(bytes);
  Ending e;
  e.signalled = r.u32() != 0;
  e.code = static_cast<int>(r.u32());
  e.cpu_us = r.u64();
  e.wall_us = r.u64();
  if (!r.whole()) return std::nullopt;
  return e;
}

}  // namespace

Request request_of(Task task, const convert::ImageHeader& header, convert::Fit fit) {
  Request r;
  r.task = task;
  r.fit = static_cast<std::uint8_t>(fit);
  r.width = header.width;
  r.height = header.height;
  r.orientation = header.orientation;
  r.decode_bytes = header.decode_bytes;
  // copy() writes no terminator. The array starts zeroed and its last byte is left out of the
  // copy, so even a name cut to 63 bytes ends in a NUL.
  header.loader.copy(r.loader, sizeof r.loader - 1);
  return r;
}

convert::ImageHeader header_of(const Request& request) {
  convert::ImageHeader h;
  h.width = request.width;
  h.height = request.height;
  h.orientation = request.orientation;
  h.decode_bytes = request.decode_bytes;
  h.loader.assign(request.loader, strnlen(request.loader, sizeof request.loader));
  return h;
}

bool send_request(int socket, const Request& request, int input, int channel) {
  // The struct goes as its raw bytes, so both processes must be built with the same Request
  // layout. The cast is needed because iovec has no const form; sendmsg only reads from it.
  iovec io{const_cast<Request*>(&request), sizeof request};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(2 * sizeof(int))> space{};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = space.data();
  message.msg_controllen = space.size();
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  // CMSG_LEN is the header and the two descriptors without the trailing padding, which CMSG_SPACE
  // counts for the buffer. The kernel passes duplicates: the caller still owns, and must close,
  // its own input and channel.
  c->cmsg_len = CMSG_LEN(2 * sizeof(int));
  const std::array<int, 2> fds{input, channel};
  std::memcpy(CMSG_DATA(c), fds.data(), sizeof fds);
  ssize_t n = 0;
  do {
    n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof request);
}

bool receive_request(int socket, Request& request, posix::UniqueFd& input, posix::UniqueFd& channel,
                     bool& ended) {
  ended = false;
  iovec io{&request, sizeof request};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(2 * sizeof(int))> control{};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t n = 0;
  do {
    // Close-on-exec is set as the descriptors arrive, leaving no moment in which a program started
    // from another thread could inherit them.
    n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    ended = true;
    return false;
  }
  int fds[2] = {-1, -1};
  int count = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      const std::size_t bytes = c->cmsg_len - CMSG_LEN(0);
      for (std::size_t i = 0; i < bytes / sizeof(int); ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        // Descriptors are already open in this process once received, so one beyond the expected
        // two is closed here or it would leak.
        if (count < 2)
          fds[count++] = fd;
        else
          ::close(fd);
      }
    }
  // Handed to their owners before the message is judged, so that a malformed one's descriptors are
  // closed by them too. One that did not come is passed on as -1.
  input.reset(fds[0]);
  channel.reset(fds[1]);
  // A short message, a missing descriptor and a cut datagram or control part all fail here, with
  // ended left false, so the caller can tell a bad request from the end of the socket.
  return n == static_cast<ssize_t>(sizeof request) && count == 2 &&
         (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
}

bool send_header(int fd, const convert::ImageHeader& header) {
  Writer w(Frame::header);
  w.u32(static_cast<std::uint32_t>(header.width));
  w.u32(static_cast<std::uint32_t>(header.height));
  w.u32(static_cast<std::uint32_t>(header.orientation));
  w.u64(header.decode_bytes);
  // Cut to the length parse_header accepts; a longer name would make the whole reply malformed.
  w.text(header.loader.substr(0, sizeof(Request::loader) - 1));
  return w.send(fd);
}

bool send_image(int fd, const imaging::LinearImage& image) {
  // The frame's head and the image's size, then its pixels from where they are: a fitted
  // image is megabytes, not copied once more.
  const std::size_t pixel_bytes = image.rgb.size() * sizeof(float);
  Writer w(Frame::image);
  w.u32(static_cast<std::uint32_t>(image.width));
  w.u32(static_cast<std::uint32_t>(image.height));
  return w.send(fd, pixel_bytes) &&
         posix::write_all(
             fd, std::span(reinterpret_cast<const std::uint8_t*>(image.rgb.data()), pixel_bytes));
}

bool send_failure(int fd, const convert::Failure& failure) {
  Writer w(Frame::failure);
  w.u32(static_cast<std::uint32_t>(failure.problem));
  w.text(failure.detail.substr(0, kMostText));
  return w.send(fd);
}

bool send_ending(int fd, const Ending& ending) {
  Writer w(Frame::ended);
  w.u32(ending.signalled ? 1 : 0);
  w.u32(static_cast<std::uint32_t>(ending.code));
  w.u64(ending.cpu_us);
  w.u64(ending.wall_us);
  return w.send(fd);
}

void send_no_memory(int fd) {
  // The frame is a constant with a length of zero. Writer would not do here, since its vector
  // allocates and this is called when an allocation has just failed.
  static constexpr std::uint8_t kFrame[5] = {static_cast<std::uint8_t>(Frame::no_memory), 0, 0, 0,
                                             0};
  // One write of five bytes on a socket is whole or nothing; a failure has nobody to tell.
  [[maybe_unused]] const ssize_t n = ::send(fd, kFrame, sizeof kFrame, MSG_NOSIGNAL);
}

// Frames are taken until the channel ends, and that end comes only when every copy of the far end
// is closed, the caller's own included; with one left open this blocks.
Reply read_reply(int fd) {
  Reply reply;
  for (;;) {
    std::uint8_t head[5];
    if (!read_exactly(fd, head, sizeof head)) break;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(head[1 + i]) << (8 * i);
    // Checked before the payload's vector is made, so that four bytes from a worker cannot ask for
    // up to 4 GiB.
    if (length > kMostFrameBytes) {
      reply.malformed = true;
      break;
    }
    // A second frame of a kind, or one that did not parse, spoils the reply. The slot is
    // overwritten even then, so malformed must be looked at before any slot is used.
    const auto once = [&reply](auto& slot, auto parsed) {
      if (slot || !parsed) reply.malformed = true;
      slot = std::move(parsed);
    };
    if (static_cast<Frame>(head[0]) == Frame::image) {
      // Read from the channel straight into the image rather than through payload, which spares a
      // second buffer of megabytes.
      once(reply.image, read_image(fd, length));
      if (reply.malformed) break;
      continue;
    }
    std::vector<std::uint8_t> payload(length);
    if (!read_exactly(fd, payload.data(), length)) {
      reply.malformed = true;
      break;
    }
    switch (static_cast<Frame>(head[0])) {
      case Frame::header:
        once(reply.header, parse_header(payload));
        break;
      case Frame::failure:
        once(reply.failure, parse_failure(payload));
        break;
      case Frame::no_memory:
        // Not passed through once(): allocations may fail many times in one task, and each failure
        // sends its own frame.
        reply.no_memory = true;
        break;
      case Frame::ended:
        once(reply.ending, parse_ending(payload));
        break;
      default:
        reply.malformed = true;
    }
    if (reply.malformed) break;
  }
  return reply;
}

}  // namespace images

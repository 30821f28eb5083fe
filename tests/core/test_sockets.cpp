// The request channel against real listeners on ephemeral loopback ports.

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sockets.hpp"
#include "tcp_listener.hpp"

namespace velta {

using std::chrono::milliseconds;

namespace {
constexpr milliseconds NO_PATIENCE{0};
constexpr milliseconds ACCEPT_TIMEOUT{5000};

// A listening server and one connection made by connect_socket: `client` is
// the program's side, `server` the peer's.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(listener.bind_port(0, NO_PATIENCE, &error)) << error;
    ASSERT_TRUE(listener.listen_now());
    client = connect_socket(listener.port());
    ASSERT_GE(client, 0);
    server = listener.accept_within(ACCEPT_TIMEOUT);
    ASSERT_GE(server, 0);
  }
  void TearDown() override {
    if (client >= 0) ::shutdown(client, SHUT_RDWR);
    join_replier();
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
  // Everything the program's side sent, once it has closed its end.
  std::string received_after_client_close() {
    ::close(client);
    client = -1;
    std::string bytes;
    char chunk[512];
    ssize_t got;
    while ((got = ::read(server, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(got));
    return bytes;
  }
  void server_sends(const std::string& bytes) {
    ASSERT_EQ(::write(server, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // As the simulator does: once one request line has arrived (kept in
  // request_seen), sends the pieces of the reply, PIECE_GAP apart.
  void reply_after_request(std::vector<std::string> pieces) {
    replier = std::thread([this, pieces] {
      char byte;
      while (::read(server, &byte, 1) == 1) {
        request_seen += byte;
        if (byte == '\n') break;
      }
      for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(PIECE_GAP);
        if (::write(server, pieces[i].data(), pieces[i].size()) != static_cast<ssize_t>(pieces[i].size())) return;
      }
    });
  }
  // Waits for the replier; then request_seen is complete.
  void join_replier() {
    if (replier.joinable()) replier.join();
  }

  static constexpr milliseconds PIECE_GAP{50};
  std::thread replier;
  std::string request_seen;

  TcpListener listener;
  int client = -1;
  int server = -1;
};

struct WireCase {
  const char* name;
  std::string text;
  bool sent;
  std::string on_wire;
};
// Test names and failure messages show the case by its name.
void PrintTo(const WireCase& c, std::ostream* out) { *out << c.name; }

class RequestWireTest : public Connection, public ::testing::WithParamInterface<WireCase> {};

TEST_P(RequestWireTest, WritesExactlyOneLine) {
  const WireCase& c = GetParam();
  EXPECT_EQ(request_socket(client, c.text.c_str()), c.sent);
  EXPECT_EQ(received_after_client_close(), c.on_wire);
}

// 256 bytes of request buffer: "id " (3), the text, one line feed, so 252
// bytes is the longest text that fits.
const std::string TEXT_252(252, 'a');
const std::string TEXT_253(253, 'a');

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestWireTest,
    ::testing::Values(
        // "id " + 23 bytes + line feed = 27 bytes.
        WireCase{"ListStreams", "simulation list_streams", true, "id simulation list_streams\n"},
        WireCase{"Longest", TEXT_252, true, "id " + TEXT_252 + "\n"},
        WireCase{"TooLongIsRefused", TEXT_253, false, ""},
        // A text with its own line feed is not followed by an empty line.
        WireCase{"OwnLineFeed", "quad.ctrl setvel [0.200000, 0.000000, 0.000000, 0.000000, 0.000000]\n",
                 true, "id quad.ctrl setvel [0.200000, 0.000000, 0.000000, 0.000000, 0.000000]\n"},
        WireCase{"Empty", "", true, "id \n"}),
    [](const ::testing::TestParamInfo<WireCase>& case_info) { return case_info.param.name; });

struct ReplyCase {
  const char* name;
  std::string reply;
  ReplyKind kind;
  std::string printed;  // on standard output
};
// Test names and failure messages show the case by its name.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class ReplyTest : public Connection, public ::testing::WithParamInterface<ReplyCase> {};

// The reply goes out in one write, so the one read gets all of it. A reply
// without any status word answers nothing: garbled, told from a refusal.
TEST_P(ReplyTest, FirstStatusWordDecides) {
  const ReplyCase& c = GetParam();
  reply_after_request({c.reply});
  ::testing::internal::CaptureStdout();
  const ReplyKind kind = request_reply(client, "quad.ctrl setvel [0.2, 0, 0, 0, 0]", REPLY_TIMEOUT_MS);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  EXPECT_EQ(kind, c.kind);
  join_replier();
  EXPECT_EQ(request_seen, "id quad.ctrl setvel [0.2, 0, 0, 0, 0]\n");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(ReplyCase{"Plain", "id SUCCESS\n", ReplyKind::success, ""},
                      ReplyCase{"AfterOtherWords", "id then SUCCESS []\n", ReplyKind::success, ""},
                      // The first status word decides: a reason quoting the word is no success.
                      ReplyCase{"FailedQuotingSuccess", "id FAILED \"but then SUCCESS\"\n", ReplyKind::failure,
                                "id FAILED \"but then SUCCESS\"\n\n"},
                      ReplyCase{"LowerCase", "id success\n", ReplyKind::garbled, "id success\n\n"},
                      ReplyCase{"Failed", "id FAILED no such service\n", ReplyKind::failure,
                                "id FAILED no such service\n\n"},
                      ReplyCase{"Preempted", "id PREEMPTED\n", ReplyKind::failure, "id PREEMPTED\n\n"},
                      // Only the first 256 bytes are read and judged.
                      ReplyCase{"PastTheFirstRead", std::string(256, 'x') + "SUCCESS", ReplyKind::garbled,
                                std::string(256, 'x') + "\n"}),
    [](const ::testing::TestParamInfo<ReplyCase>& case_info) { return case_info.param.name; });

// Nothing was sent, so no reply can come: waiting for one would block for
// ever. The receive time-out only keeps a faulty version from hanging the test.
TEST_F(Connection, TooLongRequestIsRefusedWithoutWaitingForAReply) {
  const timeval one_second{1, 0};
  ASSERT_EQ(::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &one_second, sizeof one_second), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(request_socket_success(client, TEXT_253.c_str()));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(received_after_client_close(), "");
}

TEST_F(Connection, ReplySplitOverTwoReadsIsJudgedOnItsFirstPiece) {
  reply_after_request({"id SUCC", "ESS\n"});
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(request_socket_success(client, "simulation list_streams"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "id SUCC\n");
}

// A reply that came after its request gave up on it (or one to a request
// whose reply is never read) is waiting when the next request goes out: the
// next request is judged on its own reply, not on that one.
TEST_F(Connection, LateReplyOfAnEarlierRequestIsDiscarded) {
  server_sends("id SUCCESS true\n");
  reply_after_request({"id FAILED \"refused\"\n"});
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(request_socket_success(client, "quad.ctrl setvel [0.2, 0, 0, 0, 0]"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "id FAILED \"refused\"\n\n");
}

// A peer that never stops sending never leaves the socket empty. Discarding
// the late replies before a request must stop by itself, so the request goes
// out and the call ends within its reply bound. The flood lasts FLOOD_LIMIT
// at most, so a version that waits for an empty socket fails rather than
// hangs; the upper bound on the call tells the two apart and is no speed target.
TEST_F(Connection, FloodingPeerDoesNotHoldTheRequest) {
  constexpr auto FLOOD_LIMIT = std::chrono::seconds(10);
  std::atomic<bool> flooding{true};
  std::thread flooder([&] {
    const std::string junk(4096, 'j');
    const auto end = std::chrono::steady_clock::now() + FLOOD_LIMIT;
    while (flooding.load() && std::chrono::steady_clock::now() < end) {
      if (::send(server, junk.data(), junk.size(), MSG_NOSIGNAL) < 0) return;
    }
  });
  ::testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(request_socket_success(client, "quad.ctrl setvel [0.2, 0, 0, 0, 0]"));
  const auto waited = std::chrono::steady_clock::now() - start;
  ::testing::internal::GetCapturedStdout();
  EXPECT_LT(waited, milliseconds(20 * REPLY_TIMEOUT_MS));
  // The request went out while the flood went on.
  std::string seen;
  char chunk[256];
  pollfd readable{server, POLLIN, 0};
  while (seen.find('\n') == std::string::npos && ::poll(&readable, 1, ACCEPT_TIMEOUT.count()) > 0) {
    const ssize_t got = ::read(server, chunk, sizeof chunk);
    if (got <= 0) break;
    seen.append(chunk, static_cast<size_t>(got));
  }
  EXPECT_EQ(seen, "id quad.ctrl setvel [0.2, 0, 0, 0, 0]\n");
  flooding.store(false);
  ::shutdown(client, SHUT_RDWR);
  flooder.join();
}

// A peer that takes requests but never answers must not hold the caller: the
// wait ends after REPLY_TIMEOUT_MS. The upper bound only tells a bounded wait
// from one that ended by chance; it is no speed target.
TEST_F(Connection, NoReplyEndsTheWaitAfterTheBound) {
  reply_after_request({});
  ::testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(request_socket_success(client, "quad.ctrl setvel [0.2, 0, 0, 0, 0]"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Socket: No reply in time!\n");
  EXPECT_GE(waited, milliseconds(REPLY_TIMEOUT_MS));
  EXPECT_LT(waited, milliseconds(20 * REPLY_TIMEOUT_MS));
  join_replier();
  EXPECT_EQ(request_seen, "id quad.ctrl setvel [0.2, 0, 0, 0, 0]\n");
}

// A write to a connection the peer has closed must fail, not raise SIGPIPE
// (which would end this test process).
TEST_F(Connection, PeerClosedGivesNothingArrivedAndNoSignal) {
  ::close(server);
  server = -1;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(request_socket_success(client, "simulation list_streams"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Socket: Nothing arrived!\n");
  // The first write drew a reset; from now on every write fails with EPIPE.
  EXPECT_FALSE(request_socket(client, "simulation list_streams"));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(request_socket_success(client, "simulation list_streams"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Socket: Nothing arrived!\n");
}

TEST(IsSuccess, NullText) {
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(is_success(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Socket: Null string!\n");
}

int open_descriptor_count() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

TEST(ConnectSocket, FailedAttemptsLeaveNoDescriptor) {
  // Bound but not listening: the port stays ours and every connect is refused.
  TcpListener refusing;
  std::string error;
  ASSERT_TRUE(refusing.bind_port(0, NO_PATIENCE, &error)) << error;
  const int before = open_descriptor_count();
  // Far more attempts than the usual limit of 1024 descriptors would allow to leak.
  constexpr int ATTEMPTS = 3000;
  for (int k = 0; k < ATTEMPTS; ++k) ASSERT_EQ(connect_socket(refusing.port()), -1) << "attempt " << k;
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST_F(Connection, SocketsReadyWithDataWaitingIsOne) {
  server_sends("x");
  // Data written on loopback is readable on the other end once write returns.
  EXPECT_EQ(sockets_ready(client), 1);
  char byte;
  EXPECT_EQ(read_socket(client, &byte, 1), 1);
}

TEST_F(Connection, SocketsReadyOnASilentSocketWaitsTenMilliseconds) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sockets_ready(client), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(SOCKET_READY_TIMEOUT_MS));
  // Upper bound only to show it does not block: far above 10 ms on purpose.
  EXPECT_LT(waited, milliseconds(2000));
}

TEST_F(Connection, SocketsReadyAtEndOfStreamIsOneAndReadGivesZero) {
  ::close(server);
  server = -1;
  EXPECT_EQ(sockets_ready(client), 1);
  char byte;
  EXPECT_EQ(read_socket(client, &byte, 1), 0);
}

TEST(SocketsReady, NegativeAndClosedDescriptorsAreErrors) {
  EXPECT_EQ(sockets_ready(-1), -1);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(sockets_ready(fd), -1);
}

// A descriptor at or above FD_SETSIZE would overrun an fd_set; with the
// address sanitizer that is a reported stack overflow.
TEST_F(Connection, SocketsReadyWorksForDescriptorsPastFdSetSize) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t wanted = FD_SETSIZE + 100;
  if (limit.rlim_cur < wanted) {
    if (limit.rlim_max < wanted) GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
    limit.rlim_cur = wanted;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  const int high = FD_SETSIZE + 50;
  ASSERT_EQ(::dup2(client, high), high);
  EXPECT_EQ(sockets_ready(high), 0);
  server_sends("x");
  EXPECT_EQ(sockets_ready(high), 1);
  ::close(high);
}

TEST_F(Connection, ReadSocketReadsAtMostTheGivenCount) {
  server_sends("0123456789");
  char buffer[16] = {};
  EXPECT_EQ(read_socket(client, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(read_socket(client, buffer, 16), 6);
  EXPECT_EQ(std::string(buffer, 6), "456789");
}

TEST(ReadSocket, ErrorOnAClosedDescriptor) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ::close(fd);
  char byte;
  EXPECT_EQ(read_socket(fd, &byte, 1), -1);
}

TEST(CloseSocket, NegativeDescriptorIsFalse) { EXPECT_FALSE(close_socket(-1)); }

TEST_F(Connection, CloseSocketClosesAndThePeerSeesTheEnd) {
  EXPECT_TRUE(close_socket(client));
  EXPECT_EQ(::fcntl(client, F_GETFD), -1) << "descriptor still open";
  client = -1;
  char byte;
  EXPECT_EQ(::read(server, &byte, 1), 0);
}

}  // namespace

}  // namespace velta

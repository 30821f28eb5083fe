// The request channel on real loopback connections.

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "scripted_peer.hpp"
#include "sockets.hpp"

namespace {
constexpr int ACCEPT_TIMEOUT_MS = 1000;
// Silence for this long is taken as the end of the data, so a drain on a connection that stays
// open costs at least this much time.
constexpr int DRAIN_TIMEOUT_MS = 100;

// A client socket (ours) connected to a server socket (the test's).
struct Connection {
  // Members are initialised in the order they are declared, and that order is needed: the listener
  // must exist before the client can connect to its port, and the connection must be made before
  // it is accepted. The connect can finish before accept_one runs because the kernel queues it on
  // the listening socket.
  Listener listener;
  int client = connect_socket(listener.port());
  int server = listener.accept_one(ACCEPT_TIMEOUT_MS);
  // A test that closes an end early sets it to -1, so this does not close the same number twice,
  // which might by then belong to another descriptor.
  ~Connection() {
    close_socket(client);
    close_socket(server);
  }
};

// Everything that arrives on fd until it stays silent for DRAIN_TIMEOUT_MS.
std::string drain(int fd) {
  std::string bytes;
  char chunk[512];
  pollfd watched{fd, POLLIN, 0};
  // The timeout starts afresh after each chunk, so it limits the gap between chunks, not the whole
  // read.
  while (::poll(&watched, 1, DRAIN_TIMEOUT_MS) > 0) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    // A closed peer keeps the descriptor readable with a count of 0; without this exit the loop
    // would never end.
    if (count <= 0) break;
    bytes.append(chunk, static_cast<size_t>(count));
  }
  return bytes;
}

// The count includes the "." and ".." entries and the descriptor opendir itself uses, so only the
// difference between two calls means anything.
int open_descriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

struct RequestCase {
  const char* label;
  std::string text;
  bool sent;
  std::string wire;  // exact bytes the peer receives
};

// Test names, not bytes, in the test list.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.label; }

// These two strings must stand above REQUEST_CASES: objects at namespace scope are initialised
// from top to bottom, and the table copies them.
const std::string TEXT_252(MAX_REQUEST_TEXT_BYTES, 'a');
const std::string TEXT_253(MAX_REQUEST_TEXT_BYTES + 1, 'a');

// "id " + text + one line feed, never two (a second would be an empty
// request, which the simulator answers on its own); 252 text bytes fill the
// 256-byte line exactly.
const RequestCase REQUEST_CASES[] = {
    {"list_streams", "simulation list_streams", true, "id simulation list_streams\n"},
    {"own_line_feed", "quad.ctrl setvel [0.2]\n", true, "id quad.ctrl setvel [0.2]\n"},
    {"empty_text", "", true, "id \n"},
    {"text_of_252", TEXT_252, true, "id " + TEXT_252 + "\n"},
    {"text_of_253_refused", TEXT_253, false, ""},
};

class RequestSocket : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestSocket, WritesExactlyOneLine) {
  const RequestCase& c = GetParam();
  Connection connection;
  ASSERT_GE(connection.server, 0);
  EXPECT_EQ(request_socket(connection.client, c.text.c_str()), c.sent);
  // The drain also runs for the refused text, where the empty wire shows that not even a shortened
  // line went out.
  EXPECT_EQ(drain(connection.server), c.wire);
}

INSTANTIATE_TEST_SUITE_P(Texts, RequestSocket, testing::ValuesIn(REQUEST_CASES),
                         [](const testing::TestParamInfo<RequestCase>& info) { return info.param.label; });

// 3 bytes for "id ", 23 for the text and 1 for the line feed make 27.
TEST(RequestSocket, ListStreamsIs27Bytes) {
  Connection connection;
  ASSERT_TRUE(request_socket(connection.client, "simulation list_streams"));
  EXPECT_EQ(drain(connection.server).size(), 27u);
}

// SIGPIPE would by default end the whole test process, so reaching the last expectation is part of
// what is tested.
TEST(RequestSocket, ClosedPeerGivesFalseNotSigpipe) {
  Connection connection;
  close_socket(connection.server);
  connection.server = -1;
  // The first write may still be taken before the peer's reset arrives.
  bool refused = false;
  for (int attempt = 0; attempt < 20 && !refused; ++attempt) {
    refused = !request_socket(connection.client, "simulation list_streams");
    usleep(1000);
  }
  EXPECT_TRUE(refused);
}

struct ReplyCase {
  const char* label;
  std::string reply;
  bool success;
  // A reply that is not a success is printed with its own line feed and one more, hence the two at
  // the end; a success prints nothing.
  std::string printed;
};

// Test names, not bytes, in the test list.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.label; }

const ReplyCase REPLY_CASES[] = {
    {"success_true", "id SUCCESS true\n", true, ""},
    {"success_after_words", "id something SUCCESS\n", true, ""},
    {"failed", "id FAILED \"Velocity refused\"\n", false, "id FAILED \"Velocity refused\"\n\n"},
    {"lower_case", "id success\n", false, "id success\n\n"},
};

class RequestSocketSuccess : public testing::TestWithParam<ReplyCase> {};

TEST_P(RequestSocketSuccess, JudgesTheReply) {
  const ReplyCase& c = GetParam();
  Connection connection;
  // The reply is sent before the request, so it already waits in the client's receive buffer and
  // the test needs no second thread to play the simulator.
  ASSERT_EQ(::send(connection.server, c.reply.data(), c.reply.size(), 0),
            static_cast<ssize_t>(c.reply.size()));
  testing::internal::CaptureStdout();
  const bool success = request_socket_success(connection.client, "quad.ctrl setvel [0.2]\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  EXPECT_EQ(success, c.success);
  EXPECT_EQ(drain(connection.server), "id quad.ctrl setvel [0.2]\n");
}

INSTANTIATE_TEST_SUITE_P(Replies, RequestSocketSuccess, testing::ValuesIn(REPLY_CASES),
                         [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.label; });

TEST(RequestSocketSuccess, ClosedPeerIsNothingArrived) {
  Connection connection;
  close_socket(connection.server);
  connection.server = -1;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(request_socket_success(connection.client, "simulation list_streams"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Socket: Nothing arrived!\n");
}

TEST(IsSuccess, NullString) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(is_success(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Socket: Null string!\n");
}

// The listener's scope ends before the attempts, leaving a port number that was just in use and
// now has no listener. A hundred failures make a leak plain: one descriptor lost per attempt would
// raise the count by 100.
TEST(ConnectSocket, NoListenerLeavesNoDescriptor) {
  int free_port;
  {
    Listener listener;
    free_port = listener.port();
  }
  const int before = open_descriptors();
  for (int attempt = 0; attempt < 100; ++attempt) EXPECT_EQ(connect_socket(free_port), -1);
  EXPECT_EQ(open_descriptors(), before);
}

TEST(SocketsReady, WaitingDataSilenceAndBadDescriptor) {
  Connection connection;
  // Silent: 0 after the 10 ms wait (at least that long; no upper bound asserted).
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sockets_ready(connection.client), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(SOCKET_READY_TIMEOUT_MS));
  ASSERT_EQ(::send(connection.server, "x", 1, 0), 1);
  // Asked repeatedly, because a single call waits only briefly and the byte may not have arrived
  // yet on a busy machine.
  ASSERT_TRUE(wait_until([&] { return sockets_ready(connection.client) == 1; }, ACCEPT_TIMEOUT_MS));
  EXPECT_EQ(sockets_ready(-1), -1);
}

TEST(CloseSocket, NegativeDescriptor) { EXPECT_FALSE(close_socket(-1)); }

}  // namespace

// velta's map server over real sockets on loopback: what it serves, what it
// refuses, a port already taken; and how the main configuration asks for it.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MapServer.hpp"
#include "view_options.hpp"

namespace velta {

namespace {

constexpr uint32_t SIDE_PX = 4;
constexpr double SIZE_M = 0.04;
constexpr const char* LOOPBACK = "127.0.0.1";

// Gives each test its own view and running server. Port 0 lets the system pick a free port, so no
// fixed number can clash; the port really bound is read back with server.port().
class MapServing : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server.start(LOOPBACK, 0, &error)) << error;
  }

  // Declared before the server that is built from it: members are destroyed in reverse order, so
  // the view outlives the server.
  MapView view{SIDE_PX, SIZE_M};
  MapServer server{view};
  httplib::Client connect() {
    httplib::Client http(LOOPBACK, server.port());
    // Five seconds, so a server that does not answer fails the test instead of hanging it.
    http.set_read_timeout(5, 0);
    return http;
  }
};

TEST_F(MapServing, ServesTheLatestMapAsABinaryGreymapAndTheSectorPicture) {
  httplib::Client http = connect();
  const auto none = http.Get("/map");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 503) << "no map before the first one";

  std::vector<unsigned char> grey(SIDE_PX * SIDE_PX);
  // Cells 0, 16, 32 .. 240: sixteen different values that fit a byte, so a swapped or lost cell
  // shows in the body, and the leading zero byte shows that the body is not cut like a C string.
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<unsigned char>(i * 16);
  view.publish_map(grey.data());
  // Publishing alone does not count as served; the flag is expected to turn true only after /map
  // has been fetched.
  EXPECT_FALSE(view.latest_map_served());
  const auto map = http.Get("/map");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->status, 200);
  EXPECT_EQ(map->get_header_value("Content-Type"), "image/x-portable-graymap");
  EXPECT_EQ(map->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(map->body, std::string("P5\n4 4 255\n") + std::string(grey.begin(), grey.end()));
  EXPECT_TRUE(view.latest_map_served());

  // Published as finished JSON text; the reply nests it under "picture", next to a "map" object
  // whose version is 1 after the single publish_map above.
  view.publish_sectors(R"({"t":1.000,"wanted":0,"sectors":[]})");
  const auto sectors = http.Get("/sectors");
  ASSERT_TRUE(sectors);
  EXPECT_EQ(sectors->status, 200);
  const nlohmann::json j = nlohmann::json::parse(sectors->body);
  EXPECT_EQ(j["map"]["size_px"], SIDE_PX);
  EXPECT_DOUBLE_EQ(j["map"]["size_m"].get<double>(), SIZE_M);
  EXPECT_EQ(j["map"]["version"], 1);
  EXPECT_EQ(j["picture"]["wanted"], 0);
}

TEST_F(MapServing, IsReadOnlyAndServesNothingElse) {
  httplib::Client http = connect();
  const auto other = http.Get("/slam_map_test");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  const auto post = http.Post("/map", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
  // Only success is ruled out for a 64 KiB body; which error status comes back is left open.
  const auto big = http.Put("/sectors", std::string(64 * 1024, 'x'), "text/plain");
  ASSERT_TRUE(big);
  EXPECT_NE(big->status, 200);
}

TEST_F(MapServing, APortAlreadyTakenIsRefusedWithTheReason) {
  MapServer second(view);
  std::string error;
  EXPECT_FALSE(second.start(LOOPBACK, server.port(), &error));
  EXPECT_NE(error.find(std::to_string(server.port())), std::string::npos) << error;
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

// One bad value drops the whole request: port 8765 with address localhost leaves the port unset
// and the address at loopback. An address without a port is passed over in silence, and section
// and key names match in any case.
TEST(ViewOptions, APortFrom1To65535AndAnIPv4Address) {
  const struct {
    const char* text;
    std::optional<int> port;
    const char* address;
    bool complaint;
  } cases[] = {
      {"", std::nullopt, "127.0.0.1", false},
      {"[view]\naddress = 0.0.0.0\n", std::nullopt, "127.0.0.1", false},
      {"[view]\nport = 8765\n", 8765, "127.0.0.1", false},
      {"[VIEW]\nPort = 1\nAddress = 0.0.0.0\n", 1, "0.0.0.0", false},
      {"[view]\nport = 65535\n", 65535, "127.0.0.1", false},
      {"[view]\nport = 0\n", std::nullopt, "127.0.0.1", true},
      {"[view]\nport = 65536\n", std::nullopt, "127.0.0.1", true},
      {"[view]\nport = 80x\n", std::nullopt, "127.0.0.1", true},
      {"[view]\nport =\n", std::nullopt, "127.0.0.1", true},
      {"[view]\nport = 8765\naddress = localhost\n", std::nullopt, "127.0.0.1", true},
      {"[view]\nport = 8765\naddress = ::1\n", std::nullopt, "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    const INIReader reader(text.c_str(), text.size());
    ::testing::internal::CaptureStderr();
    const ViewOptions options = view_options_from(reader);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.address, c.address);
    EXPECT_EQ(printed.find("<[INIT]>") != std::string::npos || printed.find("[INIT]") != std::string::npos,
              c.complaint)
        << printed;
  }
}

}  // namespace

}  // namespace velta

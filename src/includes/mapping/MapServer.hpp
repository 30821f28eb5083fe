#ifndef VELTA_MAP_SERVER_HPP
#define VELTA_MAP_SERVER_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace velta {

// The latest map and sector picture the control loop has published, for
// the map server's threads. The loop copies into it; a request takes a
// shared reference to what is there and never holds the lock while it
// sends. Thread-safe.
class MapView {
 public:
  // side_px: the map's cells a side; size_m: the metres it covers.
  MapView(uint32_t side_px, double size_m);

  // The control loop: the side_px^2 grey levels of the map (row-major,
  // trail drawn in) as they stand now.
  void publish_map(const unsigned char* grey);
  // The control loop: the sector picture's JSON (sector_picture_json).
  void publish_sectors(std::string json);

  // The map as a binary greymap ("P5"), or none before the first one.
  // Counts as served.
  std::shared_ptr<const std::string> map() const;
  // Whether the latest map published has been served.
  bool latest_map_served() const;
  // {"map": {"size_px": .., "size_m": .., "version": ..}, "picture": {..}|null}
  // where version counts the maps published.
  std::string sectors() const;

 private:
  const uint32_t side_px;
  const double size_m;
  mutable std::mutex mutex;  // guards the four below
  std::shared_ptr<const std::string> map_pgm;
  std::string picture_json = "null";
  long map_version = 0;
  mutable long served_version = 0;
};

// velta's map and sector picture over HTTP, read-only, for the live view:
// GET (or HEAD) /map gives the map as a binary greymap, /sectors the JSON of
// MapView::sectors. Any other path is 404, any other method 405. Answers
// allow any origin: quadsim's page, served from another port, reads them.
//
// Bounds, those of quadsim's view: MAP_SERVER_THREADS connections served at
// once, MAP_SERVER_QUEUE waiting, the rest told 503; a request line and
// headers as the library bounds them (8 KiB each), a body of at most
// MAP_SERVER_MAX_BODY_BYTES; a client that does not send its request within
// MAP_SERVER_READ_TIMEOUT, or takes nothing for MAP_SERVER_WRITE_TIMEOUT, is
// let go.
constexpr std::size_t MAP_SERVER_THREADS = 4;
constexpr std::size_t MAP_SERVER_QUEUE = 16;
constexpr std::size_t MAP_SERVER_MAX_BODY_BYTES = 1024;
constexpr std::chrono::seconds MAP_SERVER_READ_TIMEOUT{2};
constexpr std::chrono::seconds MAP_SERVER_WRITE_TIMEOUT{5};

class MapServer {
 public:
  explicit MapServer(const MapView& view);
  ~MapServer();
  MapServer(const MapServer&) = delete;
  MapServer& operator=(const MapServer&) = delete;

  // Binds address:port (port 0: any free one) and serves on a thread of its
  // own; false with the reason in *error when it cannot be had.
  bool start(const std::string& address, int port, std::string* error);
  // The port bound.
  int port() const { return bound_port; }
  // Stops serving and closes every connection.
  void stop();

 private:
  const MapView& view;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int bound_port = 0;
};

}  // namespace velta

#endif

/*
 * Serves the latest map and a JSON description of it over HTTP. The producer publishes into a
 * MapView, and the server's worker threads read from it, with the view's mutex between them. A
 * published map is an immutable shared string, so publishing swaps a pointer and a slow download
 * keeps the map it began with. The version number lets clients notice a new map and lets the
 * producer see whether the latest one was fetched.
 */
#include "MapServer.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "BoundedTaskQueue.hpp"

namespace velta {

namespace {
constexpr int HTTP_SERVICE_UNAVAILABLE = 503;
constexpr const char* PLAIN_TEXT = "text/plain; charset=utf-8";
constexpr const char* GREYMAP = "image/x-portable-graymap";
constexpr const char* JSON = "application/json";
constexpr size_t HEADER_CHARS = 64;
// How often start looks whether the server's thread listens.
constexpr std::chrono::milliseconds START_POLL{1};
constexpr std::chrono::seconds START_PATIENCE{5};
// The map's size in metres needs no more.
constexpr const char* SIZE_FORMAT = "%.3f";

void shared_headers(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Cache-Control", "no-store");
}
}  // namespace

MapView::MapView(uint32_t side, double metres) : side_px(side), size_m(metres) {}

// Reads side_px * side_px bytes from grey and builds the whole image before locking, so readers
// are held up only for the pointer swap.
void MapView::publish_map(const unsigned char* grey) {
  char header[HEADER_CHARS];
  // A side of 800 gives a 15-character binary PGM header, after which the raw grey bytes follow.
  const int header_size = std::snprintf(header, sizeof header, "P5\n%u %u 255\n", side_px, side_px);
  auto pgm = std::make_shared<std::string>(header, static_cast<size_t>(header_size));
  pgm->append(reinterpret_cast<const char*>(grey), static_cast<size_t>(side_px) * side_px);
  const std::lock_guard<std::mutex> lock(mutex);
  map_pgm = std::move(pgm);
  ++map_version;
}

// The text goes unchanged into the reply of sectors, so it must itself be a valid JSON value.
void MapView::publish_sectors(std::string json) {
  const std::lock_guard<std::mutex> lock(mutex);
  picture_json = std::move(json);
}

std::shared_ptr<const std::string> MapView::map() const {
  const std::lock_guard<std::mutex> lock(mutex);
  // A version counts as served once its pointer is handed out, before the bytes have been sent.
  // The lock ties the recorded version to the pointer returned with it.
  served_version = map_version;
  return map_pgm;
}

bool MapView::latest_map_served() const {
  const std::lock_guard<std::mutex> lock(mutex);
  return served_version == map_version;
}

std::string MapView::sectors() const {
  char size[HEADER_CHARS];
  std::snprintf(size, sizeof size, SIZE_FORMAT, size_m);
  const std::lock_guard<std::mutex> lock(mutex);
  return "{\"map\":{\"size_px\":" + std::to_string(side_px) + ",\"size_m\":" + size +
         ",\"version\":" + std::to_string(map_version) + "},\"picture\":" + picture_json + "}";
}

// The view is referred to, not copied, so it must outlive the server.
MapServer::MapServer(const MapView& published) : view(published), server(std::make_unique<httplib::Server>()) {}

MapServer::~MapServer() { stop(); }

// Binds in the calling thread, so that a failure can be returned to the caller, and only then
// starts the listening thread. On failure the reason is written to error, which must not be null.
bool MapServer::start(const std::string& address, int port, std::string* error) {
  httplib::Server& s = *server;
  // The library takes ownership of the queue returned here.
  s.new_task_queue = [] { return new BoundedTaskQueue(MAP_SERVER_THREADS, MAP_SERVER_QUEUE); };
  s.set_payload_max_length(MAP_SERVER_MAX_BODY_BYTES);
  s.set_read_timeout(MAP_SERVER_READ_TIMEOUT);
  s.set_write_timeout(MAP_SERVER_WRITE_TIMEOUT);
  // An idle kept-alive connection occupies one of the few workers, so it is given up after this
  // time.
  s.set_keep_alive_timeout(MAP_SERVER_READ_TIMEOUT.count());
  // The library's own options share a port with any other server that asks
  // (SO_REUSEPORT); a port already taken must be told, not shared.
  s.set_socket_options([](int sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s.set_pre_routing_handler(read_only_routing);
  s.Get("/map", [this](const httplib::Request&, httplib::Response& res) {
    const std::shared_ptr<const std::string> pgm = view.map();
    shared_headers(res);
    // Nothing has been published yet; the client is told to try later rather than sent an empty
    // image.
    if (!pgm) {
      res.status = HTTP_SERVICE_UNAVAILABLE;
      res.set_content("no map yet\n", PLAIN_TEXT);
      return;
    }
    // The provider keeps the map it sends alive, whatever is published meanwhile.
    res.set_content_provider(
        pgm->size(), GREYMAP,
        [pgm](size_t offset, size_t length, httplib::DataSink& sink) {
          // The library may ask for the body in several pieces, each given by its offset and
          // length.
          return sink.write(pgm->data() + offset, length);
        });
  });
  s.Get("/sectors", [this](const httplib::Request&, httplib::Response& res) {
    shared_headers(res);
    res.set_content(view.sectors(), JSON);
  });
  if (port == 0) {
    // Port 0 lets the system choose a free port, and bound_port then holds the one chosen.
    bound_port = s.bind_to_any_port(address);
  } else if (s.bind_to_port(address, port)) {
    bound_port = port;
  }
  if (bound_port <= 0) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    bound_port = 0;
    return false;
  }
  thread = std::thread([this] { server->listen_after_bind(); });
  // The library's stop only stops a server that is already listening: one
  // stopped before its thread got there would listen for ever.
  const auto deadline = std::chrono::steady_clock::now() + START_PATIENCE;
  while (!server->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(START_POLL);
  }
  return true;
}

// Does nothing if no thread was started or it was already joined, so an explicit stop followed by
// the destructor is fine.
void MapServer::stop() {
  if (!thread.joinable()) return;
  server->stop();
  thread.join();
}

}  // namespace velta

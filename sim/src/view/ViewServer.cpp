#include "ViewServer.hpp"

#include <sys/socket.h>

#include <cstring>
#include <httplib.h>
#include <mutex>

#include "BoundedTaskQueue.hpp"
#include "ViewAssets.hpp"

namespace {
constexpr int HTTP_SERVICE_UNAVAILABLE = 503;
constexpr const char* EVENT_STREAM = "text/event-stream";
constexpr const char* PLAIN_TEXT = "text/plain; charset=utf-8";
constexpr std::chrono::milliseconds STOP_POLL{20};

std::string event(const char* name, const std::string& data) {
  return std::string("event: ") + name + "\ndata: " + data + "\n\n";
}

// The library takes routes as regular expressions; a file name's dot must
// match a dot only.
std::string exact_path(const std::string& path) {
  std::string pattern;
  for (const char c : path) {
    if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

void plain(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_header("Connection", "close");
  res.set_content(text, PLAIN_TEXT);
}
}  // namespace

ViewServer::ViewServer(ViewHub& hub, ViewScene scene)
    : hub_(hub),
      scene_(std::move(scene)),
      scene_event_(event("scene", scene_json(scene_))),
      server_(std::make_unique<httplib::Server>()) {}

ViewServer::~ViewServer() { stop(std::chrono::milliseconds(0)); }

void ViewServer::add_routes() {
  httplib::Server& s = *server_;
  s.new_task_queue = [] { return new BoundedTaskQueue(VIEW_SERVER_THREADS, VIEW_SERVER_QUEUE); };
  s.set_payload_max_length(VIEW_MAX_BODY_BYTES);
  s.set_read_timeout(VIEW_READ_TIMEOUT);
  s.set_write_timeout(VIEW_WRITE_TIMEOUT);
  s.set_keep_alive_timeout(VIEW_READ_TIMEOUT.count());
  s.set_socket_options([](int sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Accepted connections inherit the listener's send buffer.
    ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &VIEW_SEND_BUFFER_BYTES, sizeof VIEW_SEND_BUFFER_BYTES);
  });
  s.set_pre_routing_handler(read_only_routing);
  for (std::size_t i = 0; i < VIEW_ASSET_COUNT; ++i) {
    const ViewAsset& asset = VIEW_ASSETS[i];
    const auto serve = [&asset](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.content_type);
    };
    // Exact paths only: the table is all there is to serve.
    const std::string path = asset.path;
    s.Get(exact_path(path), serve);
    if (path == "/index.html") s.Get("/", serve);
  }
  s.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    const std::optional<ViewHub::ViewerId> viewer = hub_.join();
    if (!viewer) {
      plain(res, HTTP_SERVICE_UNAVAILABLE, "too many viewers\n");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    auto scene_sent = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        EVENT_STREAM,
        [this, id = *viewer, scene_sent](std::size_t, httplib::DataSink& sink) {
          std::string text;
          if (!*scene_sent) {
            text = scene_event_;
            *scene_sent = true;
          }
          for (const ViewFrame& frame : hub_.next(id, VIEW_WAIT, VIEW_FRAMES_PER_WRITE)) {
            text += "data: ";
            text += frame_json(scene_, frame);
            text += "\n\n";
          }
          const bool over = hub_.done(id);
          if (over) text += event("end", "{}");
          if (!text.empty() && !sink.write(text.data(), text.size())) return false;
          if (over) sink.done();
          return true;
        },
        [this, id = *viewer](bool) { hub_.leave(id); });
  });
}

bool ViewServer::start(const ViewAddress& address, std::string* error) {
  add_routes();
  if (address.port == 0) {
    port_ = server_->bind_to_any_port(address.host);
  } else if (server_->bind_to_port(address.host, address.port)) {
    port_ = address.port;
  }
  if (port_ <= 0) {
    *error = "cannot listen for the view on " + address.host + ":" + std::to_string(address.port) + ": " +
             std::strerror(errno);
    return false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

void ViewServer::stop(std::chrono::milliseconds linger) {
  if (!thread_.joinable()) return;
  const auto deadline = std::chrono::steady_clock::now() + linger;
  while (hub_.viewer_count() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(STOP_POLL);
  }
  server_->stop();
  thread_.join();
}

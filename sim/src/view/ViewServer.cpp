#include "ViewServer.hpp"

#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <httplib.h>
#include <mutex>
#include <vector>

#include "ViewAssets.hpp"

namespace {
constexpr int HTTP_SERVICE_UNAVAILABLE = 503;
constexpr int HTTP_METHOD_NOT_ALLOWED = 405;
constexpr const char* EVENT_STREAM = "text/event-stream";
constexpr const char* PLAIN_TEXT = "text/plain; charset=utf-8";
constexpr std::chrono::milliseconds STOP_POLL{20};

// Set on the thread that answers a connection the pool had no room for.
thread_local bool shedding = false;

// The server's thread pool, bounded in threads and in waiting connections.
// A connection that finds the queue full is served on the accepting thread
// with `shedding` set, and so only told 503: that keeps memory bounded and
// makes the accepting thread (and so the kernel's backlog) hold back.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(std::size_t threads, std::size_t queue) : queue_limit_(queue) {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~BoundedPool() override { shutdown(); }

  void enqueue(std::function<void()> task) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (tasks_.size() < queue_limit_) {
        tasks_.push_back(std::move(task));
        ready_.notify_one();
        return;
      }
    }
    shedding = true;
    task();
    shedding = false;
  }

  void shutdown() override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  const std::size_t queue_limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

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
  s.new_task_queue = [] { return new BoundedPool(VIEW_SERVER_THREADS, VIEW_SERVER_QUEUE); };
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
  s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (shedding) {
      plain(res, HTTP_SERVICE_UNAVAILABLE, "busy\n");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      plain(res, HTTP_METHOD_NOT_ALLOWED, "only GET\n");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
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

#ifndef QUADSIM_VIEW_HUB_HPP
#define QUADSIM_VIEW_HUB_HPP

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "ViewFrame.hpp"

namespace quadsim {

// A viewer that falls this many frames (2 s) behind the run loses the
// oldest of them: its queue never grows beyond this.
constexpr std::size_t VIEW_QUEUE_FRAMES = 50;
// Viewers beyond this many at once are turned away.
constexpr std::size_t VIEW_MAX_VIEWERS = 8;
// How often a waiting viewer looks for a new frame. Viewers look rather than
// being woken, so that the physics loop never pays for a wake-up.
constexpr std::chrono::milliseconds VIEW_POLL{10};
// The flight kept for viewers that come late (1 h of frames); older frames
// are forgotten.
constexpr std::size_t VIEW_MAX_HISTORY_FRAMES = 90000;

// What the viewers got, for the run's summary.
struct ViewStats {
  long frames = 0;           // frames published
  long viewers = 0;          // viewers accepted over the run
  long refused = 0;          // viewers turned away at the limit
  long frames_dropped = 0;   // frames lost by viewers that lagged
};

// Hands the run's frames from the physics loop to any number of viewer
// threads without ever making the loop wait for one. Every frame goes into
// one shared log; each viewer reads it from a cursor of its own. A newcomer
// first gets the flight so far, then live frames; a viewer that lags more
// than VIEW_QUEUE_FRAMES behind the newest frame skips ahead (the skipped
// frames are counted as dropped). Thread-safe.
class ViewHub {
 public:
  using ViewerId = std::size_t;

  // The physics loop: appends one frame and moves the cursor of every
  // viewer that lags too far. Costs a lock, a copy and a look at each
  // viewer; never waits for one, nor wakes one.
  void publish(const ViewFrame& frame);
  // The run is over; viewers get what is left, then the end.
  void finish();
  // Whether finish() has been called.
  bool finished() const;

  // A new viewer, or none at the limit of viewers at once.
  std::optional<ViewerId> join();
  void leave(ViewerId viewer);

  // The frames this viewer has not had yet, waiting at most timeout for one
  // to come (looking every VIEW_POLL). Empty after the end (see finished()) or on time-out. At most
  // max_frames at once, so a newcomer's catch-up goes out in pieces.
  std::vector<ViewFrame> next(ViewerId viewer, std::chrono::milliseconds timeout, std::size_t max_frames);
  // Whether this viewer has had every frame of a finished run.
  bool done(ViewerId viewer) const;

  ViewStats stats() const;
  std::size_t viewer_count() const;

 private:
  struct Viewer {
    bool active = false;
    std::size_t cursor = 0;      // absolute index of its next frame
    std::size_t catch_up_end = 0;  // frames before this are history, not lag
  };

  mutable std::mutex mutex_;
  std::deque<ViewFrame> frames_;
  std::size_t first_index_ = 0;  // absolute index of frames_.front()
  std::vector<Viewer> viewers_;
  bool finished_ = false;
  ViewStats stats_;
};

}  // namespace quadsim

#endif

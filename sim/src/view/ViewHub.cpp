/*
 * Hands frames from the one who publishes them to several viewers, each reading at its own pace.
 * Frames are numbered over the whole run: frames_ holds a window of them starting at first_index_,
 * and each viewer's cursor is the number of the next frame it gets, so dropping old frames moves
 * no cursor. One mutex guards all of this, and publish never waits for a viewer to read.
 */
#include "ViewHub.hpp"

#include <algorithm>
#include <thread>

namespace quadsim {

void ViewHub::publish(const ViewFrame& frame) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
    if (frames_.size() > VIEW_MAX_HISTORY_FRAMES) {
      frames_.pop_front();
      ++first_index_;
    }
    ++stats_.frames;
    const std::size_t end = first_index_ + frames_.size();
    for (Viewer& v : viewers_) {
      // Lag counts from the end of the catch-up on: the flight so far is
      // history a newcomer is owed, not a queue it fell behind on.
      if (!v.active || v.cursor < v.catch_up_end) continue;
      // Were the queue 50 frames, a viewer at 900 with the end at 1000 would jump to 950 and 50
      // frames would count as dropped.
      if (end - v.cursor > VIEW_QUEUE_FRAMES) {
        const std::size_t skip_to = end - VIEW_QUEUE_FRAMES;
        stats_.frames_dropped += static_cast<long>(skip_to - v.cursor);
        v.cursor = skip_to;
      }
    }
  }
}

void ViewHub::finish() {
  const std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
}

bool ViewHub::finished() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

std::optional<ViewHub::ViewerId> ViewHub::join() {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto count = static_cast<std::size_t>(
      std::count_if(viewers_.begin(), viewers_.end(), [](const Viewer& v) { return v.active; }));
  if (count >= VIEW_MAX_VIEWERS) {
    ++stats_.refused;
    return std::nullopt;
  }
  // Slots are reused but never erased, because a ViewerId is an index into viewers_. After leave
  // an id may pass to a newcomer, so it must not be used again.
  auto slot = std::find_if(viewers_.begin(), viewers_.end(), [](const Viewer& v) { return !v.active; });
  if (slot == viewers_.end()) slot = viewers_.insert(viewers_.end(), Viewer{});
  slot->active = true;
  slot->cursor = first_index_;
  slot->catch_up_end = first_index_ + frames_.size();
  ++stats_.viewers;
  return static_cast<ViewerId>(slot - viewers_.begin());
}

void ViewHub::leave(ViewerId viewer) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (viewer < viewers_.size()) viewers_[viewer].active = false;
}

std::vector<ViewFrame> ViewHub::next(ViewerId viewer, std::chrono::milliseconds timeout, std::size_t max_frames) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (viewer >= viewers_.size() || !viewers_[viewer].active) return {};
      Viewer& v = viewers_[viewer];
      // A viewer still catching up is not moved by publish, so the history may have dropped frames
      // it had yet to read.
      if (v.cursor < first_index_) {
        stats_.frames_dropped += static_cast<long>(first_index_ - v.cursor);
        v.cursor = first_index_;
      }
      const std::size_t end = first_index_ + frames_.size();
      if (v.cursor < end) {
        const std::size_t count = std::min(end - v.cursor, max_frames);
        const auto begin = frames_.begin() + static_cast<std::ptrdiff_t>(v.cursor - first_index_);
        std::vector<ViewFrame> out(begin, begin + static_cast<std::ptrdiff_t>(count));
        v.cursor += count;
        return out;
      }
      // Checked only after the frames, so a viewer still gets what was left when the run finished.
      // An empty result can also mean a timeout; done() tells which.
      if (finished_) return {};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {};
    // The lock is released by now, so publish can go on during the sleep, which is cut short to
    // end at the deadline.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(VIEW_POLL, deadline - now));
  }
}

bool ViewHub::done(ViewerId viewer) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return finished_ && viewer < viewers_.size() && viewers_[viewer].cursor >= first_index_ + frames_.size();
}

ViewStats ViewHub::stats() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

std::size_t ViewHub::viewer_count() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(viewers_.begin(), viewers_.end(), [](const Viewer& v) { return v.active; }));
}

}  // namespace quadsim

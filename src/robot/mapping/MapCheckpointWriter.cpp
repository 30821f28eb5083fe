/*
 * Writes map snapshots to a file on a background thread, so the caller pays only for a memory
 * copy. One flag, busy, hands the single buffer back and forth: offer fills it and sets the flag,
 * run writes it out and clears the flag. A map offered meanwhile is refused, not queued.
 */
#include "MapCheckpointWriter.hpp"

#include <cstring>
#include <optional>
#include <utility>

#include "debug.hpp"
#include "greymap.hpp"

namespace velta {

// The thread starts running at once, so the members used by run must be declared ahead of writer.
MapCheckpointWriter::MapCheckpointWriter(std::string file, uint32_t cells_per_side)
    : path(std::move(file)),
      side(cells_per_side),
      map(static_cast<size_t>(cells_per_side) * cells_per_side),
      writer(&MapCheckpointWriter::run, this) {}

MapCheckpointWriter::~MapCheckpointWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  writer.join();
}

// Expects one calling thread at a time, since the copy is made outside the lock, and side * side
// bytes behind grey.
bool MapCheckpointWriter::offer(const unsigned char* grey) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (busy) return false;
  }
  // Not busy: the writer does not touch the map until busy is set below.
  std::memcpy(map.data(), grey, map.size());
  {
    std::lock_guard<std::mutex> lock(mutex);
    busy = true;
  }
  changed.notify_all();
  return true;
}

void MapCheckpointWriter::finish() {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [this] { return !busy; });
}

bool MapCheckpointWriter::failed() {
  std::lock_guard<std::mutex> lock(mutex);
  return failures > 0;
}

int MapCheckpointWriter::written() {
  std::lock_guard<std::mutex> lock(mutex);
  return writes;
}

void MapCheckpointWriter::run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    changed.wait(lock, [this] { return busy || stopping; });
    // A map still pending at shutdown is written first; the thread ends on the next pass.
    if (!busy) return;
    // Unlocked during the slow write, so that offer can refuse at once instead of waiting for the
    // disk.
    lock.unlock();
    const std::optional<std::string> failure = write_greymap_file(path, map.data(), side);
    lock.lock();
    if (failure && failures++ == 0) {
      err(("<[MORSE ROBOT]> Map checkpoint not written: " + *failure +
           " The flight goes on; later checkpoint failures are not reported.").c_str());
    }
    if (!failure) ++writes;
    busy = false;
    changed.notify_all();
  }
}

}  // namespace velta

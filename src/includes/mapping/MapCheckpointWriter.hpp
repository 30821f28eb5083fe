#ifndef VELTA_MAP_CHECKPOINT_WRITER_HPP
#define VELTA_MAP_CHECKPOINT_WRITER_HPP

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velta {

// Writes map checkpoints on a thread of its own, so the control loop only
// pays for a copy of the map: formatting and writing the 4 MB map as text
// takes tens of milliseconds, a control period is 100. Each checkpoint goes
// through write_greymap_file, atomically: the file holds the previous
// complete map until the new one is whole.
//
// A checkpoint that cannot be written is reported once (a tagged error
// naming the file) and the writer goes on trying at the next checkpoint;
// failed() tells the run's end. Offering a map while the previous one is
// still being written skips it.
//
// Threads: offer, finish, failed and written on one thread (the control
// loop's); the writer's own thread writes.
class MapCheckpointWriter {
 public:
  // side: the map's side in cells (side * side grey levels per map).
  MapCheckpointWriter(std::string path, uint32_t side);
  // Finishes the checkpoint being written, then stops the thread.
  ~MapCheckpointWriter();
  MapCheckpointWriter(const MapCheckpointWriter&) = delete;
  MapCheckpointWriter& operator=(const MapCheckpointWriter&) = delete;

  // Copies side * side grey levels (row-major) and has them written; false,
  // copying nothing, while the previous checkpoint is still being written.
  bool offer(const unsigned char* grey);
  // Waits until the checkpoint being written, if any, is on disk (or failed),
  // so that the caller may write the same file itself.
  void finish();
  // Whether any checkpoint could not be written.
  bool failed();
  // Checkpoints written so far.
  int written();

 private:
  void run();

  const std::string path;
  const uint32_t side;
  std::vector<unsigned char> map;  // written by offer only while !busy
  std::mutex mutex;                // guards busy, stopping, failures, writes
  std::condition_variable changed;
  bool busy = false;
  bool stopping = false;
  int failures = 0;
  int writes = 0;
  std::thread writer;
};

}  // namespace velta

#endif

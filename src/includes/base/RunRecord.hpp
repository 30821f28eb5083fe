#ifndef VELTA_RUN_RECORD_HPP
#define VELTA_RUN_RECORD_HPP

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace velta {

// What one control run did, in a form tools read without scraping the
// console: the lines each stream reader decoded and could not decode, the
// period of every control tick, what became of the set-points, and why the
// run ended. Written once, at the end of the run, as one JSON object:
//
//   {"exit": "streams ended", "signal": null,
//    "ended_streams": ["rfinder01", ...], "open_streams": [],
//    "streams": [{"stream": "rfinder01", "decoded": 182, "bad": 0}, ...],
//    "commands": {"sent": 3, "acknowledged": 3, "refused": 0, "unanswered": 0,
//                 "reopened": 0, "hold": {"sent": 1, "acknowledged": true}},
//    "ticks": {"count": 3, "median_ms": 100.0, "p99_ms": 100.2, "max_ms": 100.2,
//              "periods_ms": [100.1, 100.0, 100.2]}}
//
// The exit reason is "streams ended", "stream ended early" (one stream or
// some ended while others were still open: a failed run), "interrupted" (a
// stop signal, named by "signal") or "no stream line" (the run read none).
// "ended_streams" are the streams that ended by themselves, "open_streams"
// those still open when the readers were stopped. "commands" counts the
// control loop's set-points ("unanswered": no reply in time, one without a
// status word, or no connection) and the robot connections opened again; "hold" is the last
// set-point that stops the vehicle, null when none was sent (a run that never
// sent a set-point sends no hold). The tick figures are null when there was
// no tick. One thread fills the record; it holds no lock.
class RunRecord {
 public:
  // Where velta writes it: beside its logs.
  static constexpr const char* FILE_NAME = "run_record.json";

  // Control loop: each tick's period, ms. 8 bytes a tick (under 300 kB an hour).
  void add_tick_period(double period_ms) { tick_periods_ms.push_back(period_ms); }
  void add_stream(std::string stream, long decoded, long bad);
  void set_exit_reason(std::string reason) { exit_reason = std::move(reason); }
  // The stop signal's name; none for a run no signal stopped.
  void set_signal(std::string name) { signal_name = std::move(name); }
  void set_stream_ends(std::vector<std::string> ended, std::vector<std::string> open) {
    ended_streams = std::move(ended);
    open_streams = std::move(open);
  }
  struct Commands {
    long sent = 0;
    long acknowledged = 0;
    long refused = 0;
    long unanswered = 0;
    int reopened = 0;
    int hold_sent = 0;  // 0: no hold
    bool hold_acknowledged = false;
  };
  void set_commands(const Commands& figures) { commands = figures; }

  std::string to_json() const;
  // Writes to_json into path atomically: into a temporary file beside it,
  // then renamed over it, so a reader sees the whole record or none. False,
  // with a message, when it cannot be written (a missing directory, say).
  bool write(const std::string& path) const;

 private:
  struct StreamLines {
    std::string stream;
    long decoded;
    long bad;
  };
  std::string exit_reason;
  std::string signal_name;
  std::vector<std::string> ended_streams;
  std::vector<std::string> open_streams;
  Commands commands;
  std::vector<StreamLines> streams;
  std::vector<double> tick_periods_ms;
};

// The figures of a run's tick periods. Percentiles are the nearest rank:
// element round(q * (count - 1)) of the sorted periods.
struct TickFigures {
  std::size_t count = 0;
  double median_ms = 0.0;
  double p99_ms = 0.0;
  double max_ms = 0.0;
};
TickFigures tick_figures(std::vector<double> periods_ms);

}  // namespace velta

#endif

/*
 * Condenses the facts of a run into one JSON document and stores it on disk. to_json turns the
 * gathered members into text and takes its tick statistics from tick_figures. write puts that text
 * in a temporary file beside the target and renames it only once complete, so a failed write
 * leaves an earlier record in place.
 */
#include "RunRecord.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "debug.hpp"

namespace velta {

namespace {
constexpr double MEDIAN = 0.5;
constexpr double P99 = 0.99;
constexpr int JSON_INDENT = 1;
constexpr const char* TEMP_SUFFIX = ".tmp";

// Needs a non-empty, ascending vector: with no elements, size() - 1 would wrap around. Ten values
// and q = 0.5 give 4.5, rounded to index 5; q = 0.99 gives 8.91, so index 9, the largest.
double nearest_rank(const std::vector<double>& sorted, double q) {
  const auto index = static_cast<std::size_t>(std::lround(q * static_cast<double>(sorted.size() - 1)));
  return sorted[index];
}

// Non-finite numbers have no JSON form.
nlohmann::json number(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(); }
}  // namespace

// Sorts its own copy, so to_json can still list the periods in the order they were recorded.
TickFigures tick_figures(std::vector<double> periods_ms) {
  TickFigures figures;
  figures.count = periods_ms.size();
  if (periods_ms.empty()) return figures;
  std::sort(periods_ms.begin(), periods_ms.end());
  figures.median_ms = nearest_rank(periods_ms, MEDIAN);
  figures.p99_ms = nearest_rank(periods_ms, P99);
  figures.max_ms = periods_ms.back();
  return figures;
}

void RunRecord::add_stream(std::string stream, long decoded, long bad) {
  streams.push_back({std::move(stream), decoded, bad});
}

std::string RunRecord::to_json() const {
  nlohmann::json record;
  record["exit"] = exit_reason;
  record["signal"] = signal_name.empty() ? nlohmann::json() : nlohmann::json(signal_name);
  record["ended_streams"] = ended_streams;
  record["open_streams"] = open_streams;
  record["streams"] = nlohmann::json::array();
  for (const StreamLines& s : streams) {
    record["streams"].push_back({{"stream", s.stream}, {"decoded", s.decoded}, {"bad", s.bad}});
  }
  // Stays null unless a hold was sent, which tells "none sent" from "sent but not acknowledged".
  nlohmann::json hold;
  if (commands.hold_sent > 0) hold = {{"sent", commands.hold_sent}, {"acknowledged", commands.hold_acknowledged}};
  record["commands"] = {{"sent", commands.sent},
                        {"acknowledged", commands.acknowledged},
                        {"refused", commands.refused},
                        {"unanswered", commands.unanswered},
                        {"reopened", commands.reopened},
                        {"hold", hold}};
  const TickFigures figures = tick_figures(tick_periods_ms);
  nlohmann::json ticks;
  ticks["count"] = figures.count;
  // Without ticks the statistics become null, as zeros would read as measured periods.
  const bool any = figures.count > 0;
  ticks["median_ms"] = any ? number(figures.median_ms) : nlohmann::json();
  ticks["p99_ms"] = any ? number(figures.p99_ms) : nlohmann::json();
  ticks["max_ms"] = any ? number(figures.max_ms) : nlohmann::json();
  ticks["periods_ms"] = nlohmann::json::array();
  for (double period : tick_periods_ms) ticks["periods_ms"].push_back(number(period));
  record["ticks"] = ticks;
  return record.dump(JSON_INDENT) + "\n";
}

bool RunRecord::write(const std::string& path) const {
  const std::string temp = path + TEMP_SUFFIX;
  const std::string text = to_json();
  std::FILE* file = std::fopen(temp.c_str(), "w");
  if (file == nullptr) {
    err("<[RUN RECORD]> Cannot write the run record!");
    return false;
  }
  // The order matters: fflush hands the buffered bytes to the system before fsync forces them to
  // disk.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
                       std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
  // Closed on its own line so that the file is released even when writing failed.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    err("<[RUN RECORD]> Cannot write the run record!");
    return false;
  }
  return true;
}

}  // namespace velta

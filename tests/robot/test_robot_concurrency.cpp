// Stream threads write readings, poses, velocities and IMU samples while the
// control thread reads them. Every value a writer puts in carries its sequence
// number in every field, so a torn copy shows as fields that disagree. Run
// under the thread sanitizer build as well.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "ReadingFeed.hpp"
#include "test_robot.hpp"

namespace velta {

namespace {
constexpr int READINGS_PER_WRITER = 3000;
constexpr int POSES = 3000;
constexpr int VELOCITIES = 3000;
// update_IMU prints a line per sample; fewer keep the log short.
constexpr int IMU_SAMPLES = 300;
constexpr int SENSOR_IDS[] = {1, 2, 3};

Measurement numbered_reading(int k) {
  Measurement m;
  m.timestamp = k;
  m.type = _SRF08;
  m.vect_measurements = {static_cast<double>(k), static_cast<double>(k)};
  m.num_of_measurements = 2;
  return m;
}

bool consistent(const Measurement& m) {
  return m.vect_measurements.size() == 2 && m.num_of_measurements == 2 &&
         m.vect_measurements[0] == m.timestamp && m.vect_measurements[1] == m.timestamp;
}
bool consistent(const Pose& p) {
  return p.y == p.x && p.z == p.x && p.yaw == p.x && p.pitch == p.x && p.roll == p.x;
}
bool consistent(const Velocity& v) {
  return v.vy == v.vx && v.vz == v.vx && v.vyaw == v.vx && v.vpitch == v.vx && v.vroll == v.vx;
}
bool consistent(const IMU& s) {
  return s.ax == s.timestamp && s.ay == s.timestamp && s.az == s.timestamp &&
         s.vyaw == s.timestamp && s.vpitch == s.timestamp && s.vroll == s.timestamp;
}

TEST(RobotConcurrency, WritersAndAReaderSeeNothingTorn) {
  Robot::reset_sensor_registry();
  TestRobot robot;
  RecordingSlam slam;  // no lock probing: other threads hold robot locks legitimately
  ReadingFeed feed(robot, &slam);
  // Capacities 1 and 3: the newest reading is handed out either way.
  Sensor s1{1, _SRF08, Pose(0, 0, 0, 0, 0, 0), 0.01, 1};
  Sensor s2{2, _SRF08, Pose(0, 0, 0, 0, 0, 0), 0.01, 3};
  Sensor s3{3, _SRF08, Pose(0, 0, 0, 0, 0, 0), 0.01, 1};
  robot.add_sensor(&s1, 1);
  robot.add_sensor(&s2, 2);
  robot.add_sensor(&s3, 3);
  robot.set_pose(Pose(0, 0, 0, 0, 0, 0));
  // A first reading in each, so the reader never meets an empty ring.
  for (int id : SENSOR_IDS) {
    Measurement first = numbered_reading(0);
    ASSERT_TRUE(feed.deliver(id, &first));
  }

  std::atomic<int> writers_left{0};
  std::vector<std::thread> writers;
  auto start_writer = [&](auto body) {
    ++writers_left;
    writers.emplace_back([&, body] {
      body();
      --writers_left;
    });
  };
  for (int id : SENSOR_IDS) {
    start_writer([&feed, id] {
      for (int k = 1; k <= READINGS_PER_WRITER; ++k) {
        Measurement m = numbered_reading(k);
        feed.deliver(id, &m);
      }
    });
  }
  start_writer([&robot] {
    for (int k = 1; k <= POSES; ++k) robot.set_pose(Pose(k, k, k, k, k, k));
  });
  start_writer([&robot] {
    for (int k = 1; k <= VELOCITIES; ++k) robot.set_velocity(Velocity(k, k, k, k, k, k));
  });
  start_writer([&robot] {
    for (int k = 1; k <= IMU_SAMPLES; ++k) {
      const double t = k;
      robot.update_IMU(IMU{t, t, t, t, t, t, t});
    }
  });

  // The reader: everything it sees is whole and never goes back in time.
  int torn = 0;
  int backwards = 0;
  double last_reading[4] = {0, 0, 0, 0};
  double last_pose = 0;
  double last_velocity = 0;
  int rounds = 0;
  while (writers_left > 0 || rounds == 0) {
    ++rounds;
    for (int id : SENSOR_IDS) {
      const std::optional<Measurement> m = robot.get_sensor_meas(id);
      if (!m || !consistent(*m)) {
        ++torn;
        continue;
      }
      if (m->timestamp < last_reading[id]) ++backwards;
      last_reading[id] = m->timestamp;
    }
    const Pose p = robot.get_pose();
    const Info info = robot.get_info();
    const Velocity v = robot.get_velocity();
    const IMU imu = robot.get_IMU();
    torn += !consistent(p) + !consistent(info.pose) + !consistent(v);
    // Before the first sample the IMU record is all zero, which is consistent too.
    torn += !consistent(imu);
    backwards += (p.x < last_pose) + (v.vx < last_velocity);
    last_pose = p.x;
    last_velocity = v.vx;
  }
  for (std::thread& t : writers) t.join();

  EXPECT_EQ(torn, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(robot.get_pose().x, POSES);
  EXPECT_EQ(robot.get_velocity().vx, VELOCITIES);
  EXPECT_EQ(robot.get_IMU().timestamp, IMU_SAMPLES);
  for (int id : SENSOR_IDS) EXPECT_EQ(robot.get_sensor_meas(id)->timestamp, READINGS_PER_WRITER);

  // Every stored reading reached the map exactly once, whole, with a whole pose.
  const std::vector<RecordingSlam::Update> updates = slam.updates();
  EXPECT_EQ(updates.size(), static_cast<size_t>(3 * (READINGS_PER_WRITER + 1)));
  int per_sensor[4] = {0, 0, 0, 0};
  int torn_updates = 0;
  for (const RecordingSlam::Update& u : updates) {
    ++per_sensor[u.id];
    torn_updates += !consistent(u.meas) + !consistent(u.pose);
  }
  EXPECT_EQ(torn_updates, 0);
  for (int id : SENSOR_IDS) EXPECT_EQ(per_sensor[id], READINGS_PER_WRITER + 1);
  Robot::reset_sensor_registry();
}

}  // namespace

}  // namespace velta

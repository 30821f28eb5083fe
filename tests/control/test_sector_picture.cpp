// The sector picture the live view shows: which rule of the law acted on
// each sector, from the law's own decision.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "SectorPicture.hpp"
#include "sector_law.hpp"

namespace velta {

namespace {

using sector_law::NUM_OF_SECTORS;

// The law's defaults, which the controllers fly.
sector_law::LawParams params() { return sector_law::LawParams{}; }

// Forward at 0.2 m/s (sector 0) over the given distances.
sector_law::LawInput forward(const sector_law::SectorArray& dists, bool pid_active = false) {
  sector_law::LawInput input{};
  input.dists = dists;
  input.wanted = {0.2, 0.0};
  input.sector = 0;
  input.time_diff_ms = 100.0;
  input.pid_active = pid_active;
  return input;
}

sector_law::SectorArray all(double d) {
  sector_law::SectorArray a{};
  a.fill(d);
  return a;
}

// The same input goes to the law and to the picture, so the rules checked below come from a real
// decision and not from values set up by the test.
SectorPicture picture_of(const sector_law::LawInput& input) {
  return make_sector_picture(input, sector_law::decide(input, params()));
}

TEST(SectorPicture, NamesTheRuleThatActedOnEachSector) {
  // Each row gives one input and the rule expected per sector. Ahead, 1.0 gives slowdown and 0.5
  // gives pid, while 0.4 or 0.3 in another sector gives repulsion. Rules left out at the end of a
  // row are value-initialised, so the short rows need none to be the enumerator with value 0.
  const struct {
    const char* what;
    sector_law::LawInput input;
    std::array<SectorRule, NUM_OF_SECTORS> rules;
  } cases[] = {
      {"all free: no rule", forward(all(2.0)), {}},
      {"ahead near: slowed", [] { auto d = all(2.0); d[0] = 1.0; return forward(d); }(),
       {SectorRule::slowdown}},
      {"ahead critical: the PID holds, a critical side pushes",
       [] { auto d = all(2.0); d[0] = 0.5; d[3] = 0.4; return forward(d); }(),
       {SectorRule::pid, SectorRule::none, SectorRule::none, SectorRule::repulsion}},
      {"a side critical: it pushes",
       [] { auto d = all(2.0); d[9] = 0.3; return forward(d); }(),
       {SectorRule::none, SectorRule::none, SectorRule::none, SectorRule::none, SectorRule::none,
        SectorRule::none, SectorRule::none, SectorRule::none, SectorRule::none, SectorRule::repulsion}},
      {"ahead blind: hold, the other blind sector stays blind",
       [] { auto in = forward(all(2.0)); in.blind[0] = true; in.blind[6] = true; return in; }(),
       {SectorRule::hold, SectorRule::none, SectorRule::none, SectorRule::none, SectorRule::none,
        SectorRule::none, SectorRule::blind}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SectorPicture picture = picture_of(c.input);
    EXPECT_EQ(picture.wanted_sector, 0);
    for (int k = 0; k < NUM_OF_SECTORS; ++k) {
      // One side is a std::string so that the text is compared; two plain char pointers would be
      // compared by address. Comparing names also makes a failure readable.
      EXPECT_EQ(sector_rule_name(picture.sectors[static_cast<size_t>(k)].rule),
                std::string(sector_rule_name(c.rules[static_cast<size_t>(k)])))
          << "sector " << k;
    }
  }
}

TEST(SectorPicture, JsonCarriesDistanceBandAndRuleOfEverySector) {
  auto dists = all(2.0);
  dists[0] = 0.5;
  dists[5] = -0.1;  // a reading shorter than the hull: no distance to show
  auto input = forward(dists);
  input.blind[7] = true;
  // Parsing the text again checks that it is valid JSON, since parse throws on malformed input and
  // that fails the test.
  const nlohmann::json j = nlohmann::json::parse(sector_picture_json(picture_of(input), 12.25));
  EXPECT_DOUBLE_EQ(j["t"].get<double>(), 12.25);
  EXPECT_EQ(j["wanted"], 0);
  // This must stop the test on a mismatch, because indexing a const JSON array past its end is
  // undefined.
  ASSERT_EQ(j["sectors"].size(), static_cast<size_t>(NUM_OF_SECTORS));
  EXPECT_DOUBLE_EQ(j["sectors"][0]["distance"].get<double>(), 0.5);
  EXPECT_EQ(j["sectors"][0]["band"], "critical");
  EXPECT_EQ(j["sectors"][0]["rule"], "pid");
  EXPECT_EQ(j["sectors"][1]["band"], "free");
  EXPECT_EQ(j["sectors"][1]["rule"], "none");
  EXPECT_TRUE(j["sectors"][5]["distance"].is_null());
  EXPECT_EQ(j["sectors"][5]["rule"], "repulsion");
  EXPECT_TRUE(j["sectors"][7]["distance"].is_null());
  EXPECT_EQ(j["sectors"][7]["band"], "critical");
  EXPECT_EQ(j["sectors"][7]["rule"], "blind");
}

}  // namespace

}  // namespace velta

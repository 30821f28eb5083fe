// The simulator's bands are velta's: quadsim keeps its own definition (it
// does not link the controller), so this ties the two, and the page's
// defaults, shown until the scene brings the bands, to them.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "LawBands.hpp"
#include "Simulation.hpp"
#include "ViewAssets.hpp"
#include "avoidance_bands.hpp"

namespace quadsim {

namespace {

// The text of the element with this id in the page built into quadsim.
std::string page_text_of(const std::string& id) {
  for (std::size_t i = 0; i < VIEW_ASSET_COUNT; ++i) {
    if (std::string_view(VIEW_ASSETS[i].path) != "/index.html") continue;
    const std::string page(reinterpret_cast<const char*>(VIEW_ASSETS[i].data), VIEW_ASSETS[i].size);
    const std::string opening = "id=\"" + id + "\">";
    const std::size_t start = page.find(opening);
    if (start == std::string::npos) return "";
    const std::size_t text = start + opening.size();
    return page.substr(text, page.find('<', text) - text);
  }
  return "";
}

TEST(LawBands, AreTheControllersBands) {
  EXPECT_EQ(law_bands::HULL_M, velta::avoidance_bands::HULL_M);
  EXPECT_EQ(law_bands::CRITICAL_DIST_M, velta::avoidance_bands::CRITICAL_DIST_M);
  EXPECT_EQ(law_bands::NEAR_DIST_M, velta::avoidance_bands::NEAR_DIST_M);
  // The score's time too close is time in the critical band.
  EXPECT_EQ(LOW_CLEARANCE_M, velta::avoidance_bands::CRITICAL_DIST_M);
}

TEST(LawBands, ThePagesDefaultsAreTheBands) {
  const struct {
    const char* id;
    double band_m;
  } cases[] = {{"band-critical", law_bands::CRITICAL_DIST_M}, {"band-near", law_bands::NEAR_DIST_M}};
  for (const auto& c : cases) {
    const std::string text = page_text_of(c.id);
    ASSERT_FALSE(text.empty()) << c.id;
    EXPECT_DOUBLE_EQ(std::stod(text), c.band_m) << c.id << ": \"" << text << "\"";
  }
}

}  // namespace

}  // namespace quadsim

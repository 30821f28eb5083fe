/*
 * Sets up AlphaController with sectors assigned by mounting yaw and the averaged law, changed so
 * that it slows when the wanted sector is near, and switches the echo memory on or off.
 */
#include "BetaController.hpp"

#include <utility>

namespace velta {

namespace {
sector_law::LawParams slowed_when_near_ahead(sector_law::LawParams law) {
  law.slow_when_near_ahead = true;
  return law;
}
}  // namespace

BetaController::BetaController(Robot* controlled, BreezySLAM* bs, SteadyClock steady_clock)
    : AlphaController(controlled, bs, std::move(steady_clock),
                      Configuration{"BetaController", "<[BETA CONTROLLER]>",
                                    "<[BETA CONTROLLER]> Unexpected sensor configuration: a sector no range finder "
                                    "watches!",
                                    SectorTable::by_mount_yaw, slowed_when_near_ahead(averaged_law())}) {}

// Zero, a negative time and NaN all fail the test and so turn the memory off.
void BetaController::set_memory(double keep_s) {
  if (keep_s > 0) {
    remember_echoes(keep_s, MEMORY_TRAVEL_M);
  } else {
    forget_echoes();
  }
}

}  // namespace velta

#ifndef VELTA_CONTROL_OPTIONS_HPP
#define VELTA_CONTROL_OPTIONS_HPP

namespace velta {

// The collision-avoidance laws the control loop can fly with, as the main
// configuration names them (the optional key controller of section control).
enum class ControllerKind {
  alpha,  // AlphaController, the default
  beta,   // BetaController
};

}  // namespace velta

#endif

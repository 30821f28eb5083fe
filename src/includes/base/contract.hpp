#ifndef VELTA_CONTRACT_HPP
#define VELTA_CONTRACT_HPP

namespace velta {

// VELTA_EXPECTS(condition) checks a precondition that a header's comment
// states. A caller that breaks one has a fault of its own, so a failed check
// is no error to return: it prints "FILE:LINE: precondition failed:
// CONDITION" on standard error and aborts.
//
// The check is compiled in where VELTA_CHECKS is defined (the builds that run
// the tests); elsewhere the condition is not evaluated, only type-checked, so
// a hot path pays nothing and a parameter used only here stays used.

[[noreturn]] void precondition_failed(const char* file, int line, const char* condition);

#ifdef VELTA_CHECKS
#define VELTA_EXPECTS(condition) \
  ((condition) ? static_cast<void>(0) : ::velta::precondition_failed(__FILE__, __LINE__, #condition))
#else
#define VELTA_EXPECTS(condition) static_cast<void>(sizeof(!(condition)))
#endif

}  // namespace velta

#endif

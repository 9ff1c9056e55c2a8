// The numbers of the failures the program can report, for the services and
// the arithmetic alike.
#pragma once

namespace svc {

inline constexpr int kFailureIllegalFunctionCall = 5;
inline constexpr int kFailureOverflow = 6;
inline constexpr int kFailureDivisionByZero = 11;
inline constexpr int kFailureOutOfStringSpace = 14;

}  // namespace svc

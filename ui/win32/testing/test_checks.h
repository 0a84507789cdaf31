// Checks for the window test driver, which runs under Wine: one line per
// check, "ok   WHAT" or "FAIL WHAT: DETAIL", which scripts/test-windows
// counts, and a closing "N passed, M failed". The driver keeps a harness of
// its own: it drives another program, and a hung window must still show how
// far the checks got.
#ifndef SEGJOIN_UI_WIN32_TESTING_TEST_CHECKS_H_
#define SEGJOIN_UI_WIN32_TESTING_TEST_CHECKS_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace segjoin {

inline int checks_passed = 0;
inline int checks_failed = 0;

inline bool Expect(bool ok, std::string_view what,
                   const std::string& detail = "") {
  if (ok) {
    ++checks_passed;
    std::printf("ok   %.*s\n", static_cast<int>(what.size()), what.data());
  } else {
    ++checks_failed;
    std::printf("FAIL %.*s%s%s\n", static_cast<int>(what.size()), what.data(),
                detail.empty() ? "" : ": ", detail.c_str());
  }
  // Flushed one by one, so a program that hangs still shows how far it got.
  std::fflush(stdout);
  return ok;
}

// Prints the closing line; the exit code for the test program.
inline int ReportChecks() {
  std::printf("%d passed, %d failed\n", checks_passed, checks_failed);
  return checks_failed == 0 ? 0 : 1;
}

}  // namespace segjoin

#endif  // SEGJOIN_UI_WIN32_TESTING_TEST_CHECKS_H_

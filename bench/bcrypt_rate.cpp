// bcrypt comparisons per second on one thread, at the cost the server signs in with: the
// single-core rate that the sign-in benchmark compares the server's sign-in rate with
// (cores x this rate is the most a machine can do).
// Usage: bcrypt_rate [SECONDS]   (default 3)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/passwords.hpp"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const auto hash = tovarel::HashPassword("Load-test-pass1!");
  if (!hash) {
    std::fprintf(stderr, "bcrypt_rate: hashing failed\n");
    return 1;
  }
  const auto start = Clock::now();
  long checks = 0;
  bool matched = true;
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    matched = tovarel::CheckPasswordHash("Load-test-pass1!", *hash) && matched;
    ++checks;
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("bcrypt cost %d, one thread: %.2f checks/s%s\n", tovarel::kBcryptCost,
              static_cast<double>(checks) / took, matched ? "" : " (a check failed)");
  return matched ? 0 : 1;
}

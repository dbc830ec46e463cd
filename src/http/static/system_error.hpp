#pragma once

#include <cerrno>
#include <system_error>

namespace tovarel::http {

// The error that the last failed system call left in errno.
inline std::error_code LastSystemError() { return {errno, std::system_category()}; }

}  // namespace tovarel::http

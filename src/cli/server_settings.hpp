#pragma once

#include <string>
#include <string_view>

#include "app/app_options.hpp"
#include "base/error.hpp"
#include "config/config.hpp"

namespace tovarel {

// The settings read once at start (listen address, trusted proxies, server limits, strict password
// links, database), from the environment first and then from the loaded ".env".
Result<AppOptions> AppOptionsFromSettings(const Settings& settings, std::string base_path);

// "http://HOST:PORT/" for the start-up line; ":8080" is shown as every interface.
std::string DescribeListenAddress(std::string_view listen_addr, unsigned short port);

}  // namespace tovarel

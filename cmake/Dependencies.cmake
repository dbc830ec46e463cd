find_package(Threads REQUIRED)
find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS url json system)
find_package(OpenSSL 3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CTEMPLATE REQUIRED IMPORTED_TARGET libctemplate)
find_package(CURL REQUIRED)
# The Redis client (libhiredis-dev).
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
# The Prometheus text format (prometheus-cpp-dev); only its core library is linked.
find_package(prometheus-cpp CONFIG REQUIRED)

# SOCI ships no CMake package on Debian 12 (libsoci-dev).
find_path(SOCI_INCLUDE_DIR soci/soci.h REQUIRED)
find_library(SOCI_CORE_LIBRARY soci_core REQUIRED)
find_library(SOCI_SQLITE3_LIBRARY soci_sqlite3 REQUIRED)
find_library(SOCI_ODBC_LIBRARY soci_odbc REQUIRED)
find_library(SQLITE3_LIBRARY sqlite3 REQUIRED)
find_library(ODBC_LIBRARY odbc REQUIRED)
# bcrypt comes from libxcrypt (libcrypt-dev).
find_library(CRYPT_LIBRARY crypt REQUIRED)

add_library(tovarel_deps_core INTERFACE)
target_link_libraries(tovarel_deps_core INTERFACE
  Boost::headers Boost::url Boost::json Boost::system
  OpenSSL::SSL OpenSSL::Crypto CURL::libcurl spdlog::spdlog PkgConfig::CTEMPLATE ${CRYPT_LIBRARY}
  Threads::Threads)
target_compile_definitions(tovarel_deps_core INTERFACE BOOST_ASIO_NO_DEPRECATED)

add_library(tovarel_deps_server INTERFACE)
target_link_libraries(tovarel_deps_server INTERFACE Boost::headers Boost::system Threads::Threads)

add_library(tovarel_deps_data INTERFACE)
target_include_directories(tovarel_deps_data INTERFACE ${SOCI_INCLUDE_DIR})
target_link_libraries(tovarel_deps_data INTERFACE
  ${SOCI_CORE_LIBRARY} ${SOCI_SQLITE3_LIBRARY} ${SOCI_ODBC_LIBRARY} ${SQLITE3_LIBRARY} ${ODBC_LIBRARY}
  ${CMAKE_DL_LIBS})

add_library(tovarel_deps_redis INTERFACE)
target_link_libraries(tovarel_deps_redis INTERFACE PkgConfig::HIREDIS OpenSSL::Crypto)

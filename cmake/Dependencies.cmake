# Third-party libraries, each as one imported target named deps::<name>.
# Several Debian 12 packages ship broken or no CMake configs; those are found with pkg-config.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS json url)
add_library(deps::boost INTERFACE IMPORTED)
target_link_libraries(deps::boost INTERFACE Boost::headers Boost::json Boost::url Threads::Threads)
target_compile_definitions(deps::boost INTERFACE BOOST_ASIO_NO_DEPRECATED)

# Coroutine stacks are switched by Boost.Context (the handler runtime, pkg/fiber).
find_package(boost_context 1.81.0 EXACT REQUIRED CONFIG)
add_library(deps::boost_context INTERFACE IMPORTED)
target_link_libraries(deps::boost_context INTERFACE Boost::context)

find_package(OpenSSL 3 REQUIRED)
add_library(deps::ssl INTERFACE IMPORTED)
target_link_libraries(deps::ssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)

find_package(PostgreSQL REQUIRED)
add_library(deps::pq INTERFACE IMPORTED)
target_link_libraries(deps::pq INTERFACE PostgreSQL::PostgreSQL)

find_package(yaml-cpp REQUIRED)
add_library(deps::yaml INTERFACE IMPORTED)
target_link_libraries(deps::yaml INTERFACE yaml-cpp)

find_package(CLI11 REQUIRED)
add_library(deps::cli11 INTERFACE IMPORTED)
target_link_libraries(deps::cli11 INTERFACE CLI11::CLI11)

find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
add_library(deps::spdlog INTERFACE IMPORTED)
target_link_libraries(deps::spdlog INTERFACE spdlog::spdlog fmt::fmt)

find_package(CURL REQUIRED)
add_library(deps::curl INTERFACE IMPORTED)
target_link_libraries(deps::curl INTERFACE CURL::libcurl)

# Time zones from the system's tzdata (g++ 12 has no std::chrono zones): the database entries'
# zones and the schedulers' local time.
find_package(date REQUIRED CONFIG)
add_library(deps::date INTERFACE IMPORTED)
target_link_libraries(deps::date INTERFACE date::date-tz)

find_package(ZLIB REQUIRED)
add_library(deps::zlib INTERFACE IMPORTED)
target_link_libraries(deps::zlib INTERFACE ZLIB::ZLIB)

find_package(SQLite3 REQUIRED)
add_library(deps::sqlite INTERFACE IMPORTED)
target_link_libraries(deps::sqlite INTERFACE SQLite::SQLite3)

find_package(PNG REQUIRED)
add_library(deps::png INTERFACE IMPORTED)
target_link_libraries(deps::png INTERFACE PNG::PNG)

pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(PCRE REQUIRED IMPORTED_TARGET libpcre)
# The scanner's patterns: PCRE2's matcher keeps its backtracking state on the heap.
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
foreach(pair toml:TOMLPP xlsxwriter:XLSXWRITER zip:LIBZIP pugixml:PUGIXML pcre:PCRE pcre2:PCRE2 qrencode:QRENCODE gumbo:GUMBO)
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 var)
  add_library(deps::${name} INTERFACE IMPORTED)
  target_link_libraries(deps::${name} INTERFACE PkgConfig::${var})
endforeach()

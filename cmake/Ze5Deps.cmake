# Every external package, found once for the whole tree.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(CURL 7.88 REQUIRED)
find_package(pugixml CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
# The plug-in's start-up certificate (ECDSA P-256, SHA-256).
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET hogweed nettle gmp)
# The text checks of attribute values (linear-time regular expressions; gRPC links it too).
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(ZE5_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(ZE5_BUILD_BENCH)
  find_package(benchmark CONFIG REQUIRED)
endif()
if(ZE5_STATIC_GRPC)
  pkg_check_modules(GRPC_STATIC REQUIRED grpc++ protobuf openssl)
endif()

# Test helper: one gtest executable per area, discovered into ctest.
function(ze5_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # The real-host lifecycles start the sanitizer-built plug-in dozens of times (its leak check
  # at every exit is slow), so a long one needs minutes on a loaded 2-core machine.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT 900)
endfunction()

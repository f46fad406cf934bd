# Every source folder of the layout is one static library made of the .cpp
# files it holds; a folder without sources yet is an interface library of its
# headers, so that the layers above can name it already.
#   PROGRAM_OBJECTS <files>  files of the folder linked into every program
#                            that links the layer instead of being archived
#                            (start-up registrations: an archive member that
#                            nothing refers to is left out of a program)
set(TX_ALL_LAYERS "" CACHE INTERNAL "")

# Every header of a layer compiles on its own: one generated source a header
# that includes only it, compiled against the layer (in the sanitized build
# CI makes; the check costs the other builds nothing).
option(TX_CHECK_HEADERS "Compile every layer header on its own" ${TX_SANITIZE})
function(tx_check_headers name dir)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.h)
  if(NOT TX_CHECK_HEADERS OR NOT headers)
    return()
  endif()
  set(checks "")
  foreach(header IN LISTS headers)
    get_filename_component(stem ${header} NAME_WE)
    set(check ${CMAKE_BINARY_DIR}/headercheck/${name}/${stem}.cpp)
    file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${header}\"\n")
    list(APPEND checks ${check})
  endforeach()
  add_library(${name}_headers OBJECT ${checks})
  target_link_libraries(${name}_headers PRIVATE ${name})
endfunction()

function(tx_add_layer name dir deps)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "PROGRAM_OBJECTS")
  foreach(dep IN LISTS deps)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "Layer ${name} (${dir}) uses ${dep}, which is no target: "
                          "add the lower layer first or correct its name")
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(TRANSFORM arg_PROGRAM_OBJECTS PREPEND ${CMAKE_SOURCE_DIR}/${dir}/)
  if(arg_PROGRAM_OBJECTS)
    list(REMOVE_ITEM sources ${arg_PROGRAM_OBJECTS})
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/${dir})
    target_link_libraries(${name} PUBLIC ${deps})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/${dir})
    target_link_libraries(${name} INTERFACE ${deps})
  endif()
  if(arg_PROGRAM_OBJECTS)
    add_library(${name}_programobjects OBJECT ${arg_PROGRAM_OBJECTS})
    target_include_directories(${name}_programobjects PRIVATE ${CMAKE_SOURCE_DIR}/${dir})
    target_link_libraries(${name}_programobjects PRIVATE ${deps})
    target_link_libraries(${name} INTERFACE $<TARGET_OBJECTS:${name}_programobjects>)
  endif()
  tx_check_headers(${name} ${dir})
  set(TX_ALL_LAYERS ${TX_ALL_LAYERS} ${name} CACHE INTERNAL "")
  set_property(GLOBAL PROPERTY TX_LAYER_OF_${dir} ${name})
endfunction()

# GCC 12's std::string code, inlined into the tests' text building at -O2,
# gives false array-bounds, stringop-overflow and restrict warnings (memcpy
# bounds near 2^63 on strings of a few bytes); the tests' targets leave those
# three out with that compiler.
function(tx_test_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-restrict)
  endif()
endfunction()

# The helpers in tests/support, linked to every test program.
function(tx_add_test_support)
  if(TARGET tx_test_support)
    return()
  endif()
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  add_library(tx_test_support STATIC ${support})
  target_include_directories(tx_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(tx_test_support PUBLIC ${TX_ALL_LAYERS} GTest::gtest)
  tx_test_warnings(tx_test_support)
endfunction()

# A benchmark that checks its results with the tests' helpers (walkers,
# brute-force references, fixtures) links them, made here when no test is built.
function(tx_bench_test_support target)
  if(NOT TARGET tx_test_support)
    find_package(GTest REQUIRED)
    tx_add_test_support()
  endif()
  target_link_libraries(${target} PRIVATE tx_test_support)
endfunction()

# At most this many test files link into one test program: every test runs
# as a process of its own, and a program's start-up (sanitizer set-up, leak
# scan at exit) grows with its size, while every further program costs a
# link. A handful of files a program keeps both small as the tree grows.
set(TX_TEST_FILES_PER_PROGRAM 8 CACHE STRING "Test files linked into one test program")

# Test programs made of the given test files, in groups of at most
# TX_TEST_FILES_PER_PROGRAM (named <name>, or <name>_1, <name>_2, ... when the
# files need several; a file that sets sanitizer options is a program of its
# own, named after the file). The files compile against one precompiled header of
# GoogleTest (and of the PCH_HEADERS given) that all programs of the same
# PCH group share, and ctest runs every test on its own (discovered from the
# programs, named Suite.Test). Options after the files:
#   LIBRARIES <targets>   linked besides every layer and tests/support
#   DEFINITIONS <defs>    compile definitions of the programs
#   DEPENDS <targets>     built before the programs
#   ENVIRONMENT <vars>    environment of every test
#   LAUNCHER <command>    runs the programs (listing included), e.g. on a virtual display
#   TIMEOUT <seconds>     per test
#   PCH_GROUP <name>      programs of the same options share their precompiled
#                         header (default: core, the programs of the layers)
#   PCH_HEADERS <headers> precompiled besides GoogleTest (the group's first program sets them)
#   PEER_TESTS <stems>    test files (named <stem>_test.cpp) that check against a
#                         peer library: each is a program of its own, named after
#                         the file, and alone links PEER_LIBRARIES
#   PEER_LIBRARIES <targets>
function(tx_add_test_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;PCH_GROUP"
                        "LIBRARIES;DEFINITIONS;DEPENDS;ENVIRONMENT;LAUNCHER;PCH_HEADERS;PEER_TESTS;PEER_LIBRARIES")
  if(NOT arg_PCH_GROUP)
    set(arg_PCH_GROUP core)
  endif()
  set(files ${arg_UNPARSED_ARGUMENTS})
  list(LENGTH files fileCount)
  if(fileCount EQUAL 0)
    return()
  endif()
  list(SORT files)
  tx_add_test_support()

  # gtest_discover_tests runs the listing and every test through the
  # launcher; the environment goes there too, as its test properties hold
  # one variable only.
  set(launcher ${arg_LAUNCHER})
  if(arg_ENVIRONMENT)
    set(launcher env ${arg_ENVIRONMENT} ${launcher})
  endif()
  set(properties ENVIRONMENT "TX_TEST_DATA_DIR=${CMAKE_SOURCE_DIR}/tests/data")
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()

  # A file that sets up its own process (sanitizer options) keeps a program
  # of its own, named after it, so that the setting reaches no other test.
  # (The files are read when CMake configures.)
  # A file that draws offscreen through OSMesa is a program of its own too:
  # OSMesa's gl* entry points must lead its link line, ahead of libGL's.
  set(groups "")
  set(shared "")
  set(offscreen "")
  set(peers "")
  foreach(file IN LISTS files)
    file(STRINGS ${file} hooks REGEX "__(asan|lsan|ubsan)_default_options|GL/osmesa.h")
    get_filename_component(stem ${file} NAME_WE)
    string(REGEX REPLACE "_test$" "" module ${stem})
    if(module IN_LIST arg_PEER_TESTS)
      list(APPEND groups "${stem}|${file}")
      list(APPEND peers ${stem})
    elseif(hooks)
      get_filename_component(stem ${file} NAME_WE)
      list(APPEND groups "${stem}|${file}")
      if(hooks MATCHES "osmesa")
        list(APPEND offscreen ${stem})
      endif()
    else()
      list(APPEND shared ${file})
    endif()
  endforeach()
  list(LENGTH shared sharedCount)
  if(sharedCount GREATER 0)
    math(EXPR programCount "(${sharedCount} + ${TX_TEST_FILES_PER_PROGRAM} - 1) / ${TX_TEST_FILES_PER_PROGRAM}")
    foreach(program RANGE 1 ${programCount})
      math(EXPR first "(${program} - 1) * ${TX_TEST_FILES_PER_PROGRAM}")
      list(SUBLIST shared ${first} ${TX_TEST_FILES_PER_PROGRAM} groupFiles)
      set(target ${name})
      if(programCount GREATER 1)
        set(target ${name}_${program})
      endif()
      string(REPLACE ";" "|" groupFiles "${groupFiles}")
      list(APPEND groups "${target}|${groupFiles}")
    endforeach()
  endif()

  get_property(pchOwner GLOBAL PROPERTY TX_PCH_OWNER_${arg_PCH_GROUP})
  foreach(group IN LISTS groups)
    string(REPLACE "|" ";" group "${group}")
    list(POP_FRONT group target)
    add_executable(${target} ${group})
    set(leading "")
    if(target IN_LIST offscreen)
      find_library(TX_OSMESA_LIBRARY OSMesa REQUIRED)
      set(leading ${TX_OSMESA_LIBRARY})
    endif()
    set(peerLibraries "")
    if(target IN_LIST peers)
      set(peerLibraries ${arg_PEER_LIBRARIES})
    endif()
    target_link_libraries(${target} PRIVATE ${leading} ${arg_LIBRARIES} ${peerLibraries} ${TX_ALL_LAYERS}
                          tx_test_support GTest::gtest_main GTest::gmock)
    target_compile_definitions(${target} PRIVATE TX_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
                               ${arg_DEFINITIONS})
    tx_test_warnings(${target})
    # Not position independent: a program then starts without relocating its
    # data, which every test pays for once.
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    if(pchOwner)
      target_precompile_headers(${target} REUSE_FROM ${pchOwner})
    else()
      target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${arg_PCH_HEADERS})
      set(pchOwner ${target})
      set_property(GLOBAL PROPERTY TX_PCH_OWNER_${arg_PCH_GROUP} ${target})
    endif()
    if(arg_DEPENDS)
      add_dependencies(${target} ${arg_DEPENDS})
    endif()
    if(launcher)
      set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endforeach()
endfunction()

# tests/<dir>/*_test.cpp: one test program for the folder (tests/a/b becomes
# a_b_tests), linked to every layer (a test may use fixtures from lower
# layers) and to the helpers in tests/support.
function(tx_add_layer_tests dir)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*_test.cpp)
  string(REPLACE "/" "_" name "${dir}_tests")
  tx_add_test_program(${name} ${tests} ${ARGN})
endfunction()

# bench/*_bench.cpp: one Google Benchmark program per file; built, not run by ctest.
# Each starts itself on huge heap pages (bench/hugepages.cpp).
function(tx_add_benchmarks)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_bench.cpp)
  add_library(tx_bench_hugepages OBJECT ${CMAKE_SOURCE_DIR}/bench/hugepages.cpp)
  foreach(bench IN LISTS benches)
    get_filename_component(stem ${bench} NAME_WE)
    add_executable(${stem} ${bench} $<TARGET_OBJECTS:tx_bench_hugepages>)
    target_link_libraries(${stem} PRIVATE ${TX_ALL_LAYERS} benchmark::benchmark_main)
  endforeach()
endfunction()

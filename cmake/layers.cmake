# Every source folder of the layout is one static library made of the .cpp
# files it holds; a folder without sources yet makes no library.
set(TX_ALL_LAYERS "" CACHE INTERNAL "")

function(tx_add_layer name dir deps)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/${dir})
  foreach(dep IN LISTS deps)
    if(TARGET ${dep})
      target_link_libraries(${name} PUBLIC ${dep})
    endif()
  endforeach()
  set(TX_ALL_LAYERS ${TX_ALL_LAYERS} ${name} CACHE INTERNAL "")
  set_property(GLOBAL PROPERTY TX_LAYER_OF_${dir} ${name})
endfunction()

# tests/<dir>/*_test.cpp: one test program per file, linked to every layer
# (a test may use fixtures from lower layers) and to the helpers in
# tests/support.
function(tx_add_layer_tests dir)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  if(support AND NOT TARGET tx_test_support)
    add_library(tx_test_support STATIC ${support})
    target_include_directories(tx_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
    target_link_libraries(tx_test_support PUBLIC ${TX_ALL_LAYERS} GTest::gtest)
  endif()
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    add_executable(${stem} ${test})
    target_link_libraries(${stem} PRIVATE ${TX_ALL_LAYERS} GTest::gtest_main GTest::gmock)
    if(TARGET tx_test_support)
      target_link_libraries(${stem} PRIVATE tx_test_support)
    endif()
    target_compile_definitions(${stem} PRIVATE
      TX_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
    gtest_discover_tests(${stem} DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "TX_TEST_DATA_DIR=${CMAKE_SOURCE_DIR}/tests/data")
  endforeach()
endfunction()

# bench/*_bench.cpp: one Google Benchmark program per file; built, not run by ctest.
function(tx_add_benchmarks)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*_bench.cpp)
  foreach(bench IN LISTS benches)
    get_filename_component(stem ${bench} NAME_WE)
    add_executable(${stem} ${bench})
    target_link_libraries(${stem} PRIVATE ${TX_ALL_LAYERS} benchmark::benchmark_main)
  endforeach()
endfunction()

# Helpers that keep every module's build file to a few lines.

# tidewell_module(<name> [DEPS <targets>...] [EXCLUDE <folders>...])
# A static library "tidewell_<name>" from every .cpp under src/<name> (but
# the EXCLUDE folders, which build targets of their own), with src/ on the
# include path so code includes "model/json.h" and the like.
function(tidewell_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  if(NOT sources)
    add_library(tidewell_${name} INTERFACE)
    target_include_directories(tidewell_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tidewell_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(tidewell_${name} STATIC ${sources})
  target_include_directories(tidewell_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tidewell_${name} PUBLIC ${ARG_DEPS})
endfunction()

# tidewell_tests(<module> [DEPS <targets>...] [PROPERTIES <name> <value>...])
# One GoogleTest program from every .cpp in tests/<module>, registered with
# CTest under the label <module> (run one module with `ctest -L <module>`);
# PROPERTIES are further CTest properties of each of its tests.
function(tidewell_tests module)
  cmake_parse_arguments(ARG "" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${module}_tests ${sources})
  target_include_directories(${module}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${module}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${module}_tests PRIVATE
    TIDEWELL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(${module}_tests
    PROPERTIES LABELS ${module} ${ARG_PROPERTIES}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Adds every folder of the current source folder that holds a CMakeLists.txt.
function(tidewell_add_subfolders)
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

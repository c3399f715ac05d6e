# Helpers shared by every folder's CMakeLists.txt.
include(GoogleTest)

# nimbrel_library(<target> DEPS <libs...> [EXCLUDE <files...>])
# A static library of every .cpp below the calling folder, less the EXCLUDE files (paths
# relative to the folder, such as a program's main.cpp).
function(nimbrel_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT srcs)
    # A library whose first component has not landed yet still links.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${srcs} "// empty\n")
  endif()
  add_library(${target} STATIC ${srcs})
  # Headers are included through library-qualified paths from the top of the tree
  # ("platform/file_io.h", "XMLlib/Tree/XMLElement.h"), so two libraries may hold folders
  # of the same name.
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# nimbrel_unity(<target>)
# Compiles the target's .cpp sources in batches of NIMBREL_UNITY_BATCH (unity builds), so the
# headers they share are parsed once per batch. A batch file includes its sources by their
# path below the top folder, which every target has as an include folder, rather than by
# absolute path as CMake's own unity build does: so the batch files read alike in every
# checkout and a compiler cache serves them all.
function(nimbrel_unity target)
  get_target_property(srcs ${target} SOURCES)
  set(kept)
  set(batches)
  set(text)
  set(count 0)
  foreach(src ${srcs})
    if(NOT src MATCHES "\\.cpp$" OR NOT IS_ABSOLUTE "${src}")
      list(APPEND kept ${src})
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL NIMBREL_UNITY_BATCH)
      list(LENGTH batches index)
      set(batch ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "${text}")
      list(APPEND batches ${batch})
      set(text)
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    list(LENGTH batches index)
    set(batch ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp)
    file(CONFIGURE OUTPUT ${batch} CONTENT "${text}")
    list(APPEND batches ${batch})
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
endfunction()

# nimbrel_tests(<folder> LIBS <libs...>)
# One GoogleTest program per folder below tests/<folder>/ (and one for the .cpp files
# directly in it), so that one component's tests build and run on their own.
function(nimbrel_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set(base ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  string(REPLACE "/" "_" stem ${folder})
  file(GLOB top_srcs CONFIGURE_DEPENDS ${base}/*.cpp)
  if(top_srcs)
    _nimbrel_test_exe(test_${stem} "${top_srcs}" "${ARG_LIBS}")
  endif()
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true ${base}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      get_filename_component(name ${child} NAME)
      file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${child}/*.cpp)
      if(srcs)
        _nimbrel_test_exe(test_${stem}_${name} "${srcs}" "${ARG_LIBS}")
      endif()
    endif()
  endforeach()
endfunction()

# The flags every test source is compiled with. Test code is mostly GoogleTest macros:
# compiled without optimisation or debug info it builds several times faster, while the
# libraries under test keep the build's own flags.
function(_nimbrel_test_flags target)
  _nimbrel_test_data()
  target_link_libraries(${target} PRIVATE GTest::gtest Threads::Threads nimbrel_test_data)
  # NIMBREL_TEST_DATA names the folder tests/data through a function of nimbrel_test_data
  # rather than as a literal, so no test object holds the checkout's path and the compiler
  # cache serves every checkout alike.
  target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/test_data.h)
  # -pthread as the libraries found through pkg-config (libsecret) bring it, so their tests
  # can use the shared header too.
  target_compile_options(${target} PRIVATE -O0 -g0 -pthread)
  # In a unity batch every source but the batch file counts as a header to GCC, which then
  # warns about fixtures in anonymous namespaces as it would in a header.
  if(NIMBREL_UNITY)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# The one object linked into every test program that knows where the checkout and the build
# are: the folder of the tests' data files, and the fixed surroundings every test program
# sets up before main (see tests/test_surroundings.cpp.in).
function(_nimbrel_test_data)
  if(TARGET nimbrel_test_data)
    return()
  endif()
  # Fonts come only from the packages scripts/setup-deps.sh installs, matched by fontconfig's
  # own rules, so that other fonts on a machine cannot change what a test measures.
  set(NIMBREL_TEST_FONTS_CONF ${CMAKE_BINARY_DIR}/tests/fonts.conf)
  set(NIMBREL_TEST_HOME ${CMAKE_BINARY_DIR}/tests/home)
  file(MAKE_DIRECTORY ${NIMBREL_TEST_HOME})
  configure_file(${CMAKE_SOURCE_DIR}/tests/fonts.conf.in ${NIMBREL_TEST_FONTS_CONF} @ONLY)
  set(src ${CMAKE_BINARY_DIR}/tests/nimbrel_test_surroundings.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/tests/test_surroundings.cpp.in ${src} @ONLY)
  add_library(nimbrel_test_data OBJECT ${src})
endfunction()

# One precompiled header of GoogleTest and the standard headers, made once and used by every
# test program: parsing them is most of the cost of a small test source.
function(_nimbrel_test_pch)
  if(TARGET nimbrel_test_pch)
    return()
  endif()
  set(stub ${CMAKE_BINARY_DIR}/nimbrel_test_pch.cpp)
  file(WRITE ${stub} "// Carries the test programs' precompiled header.\nint main() { return 0; }\n")
  # An executable, so that the header is compiled with the test programs' own code model.
  add_executable(nimbrel_test_pch ${stub})
  _nimbrel_test_flags(nimbrel_test_pch)
  target_precompile_headers(nimbrel_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
    <functional> <map> <memory> <set> <string> <string_view> <thread> <tuple> <unordered_map>
    <utility> <vector>)
endfunction()

function(_nimbrel_test_exe target srcs libs)
  _nimbrel_test_pch()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${libs} GTest::gtest_main)
  # A program's sources compile in unity batches: the project headers they share are parsed
  # once per batch instead of once per file.
  # Programs listed in NIMBREL_TESTS_WITHOUT_UNITY keep one object per source: their files
  # define helpers of one name with different bodies or signatures, which one batch would
  # merge or overload.
  set(unity ${NIMBREL_UNITY})
  if(target IN_LIST NIMBREL_TESTS_WITHOUT_UNITY)
    set(unity OFF)
  endif()
  if(unity)
    nimbrel_unity(${target})
  endif()
  _nimbrel_test_flags(${target})
  target_precompile_headers(${target} REUSE_FROM nimbrel_test_pch)
  # A test program whose sources say NIMBREL_THREADED uses threads: it gets the label
  # "threads" and so also runs in the ThreadSanitizer build.
  set(labels unit)
  foreach(src ${srcs})
    file(STRINGS ${src} hit REGEX "NIMBREL_THREADED" LIMIT_COUNT 1)
    if(hit)
      set(labels threads)
    endif()
  endforeach()
  # The window's tests each start an X server (and one a window manager) of their own; two of
  # them side by side on a busy machine left the gateway of the bare-display run without its
  # display, so they take turns. Taking turns, they are the longest chain of a run: they
  # start first (a cost above every other test's, which ctest uses until it has measured
  # them), so that the chain is not left to run alone at the end.
  set(lock)
  if(target STREQUAL "test_app_Wx")
    set(lock RESOURCE_LOCK nimbrel-x-display COST 1000)
  endif()
  # Parameterised cases are named by their index, never by the bytes of their value.
  gtest_discover_tests(${target} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS ${labels} ${lock})
  # A program whose tests wait on real time more than they compute (NIMBREL_TESTS_THAT_WAIT)
  # gives them the label "waits" as well. The discovery's script cannot carry a list as a
  # property's value, so a script of its own, read by ctest after the discovered tests, sets
  # both labels on each of them.
  if(target IN_LIST NIMBREL_TESTS_THAT_WAIT)
    set(waits ${CMAKE_CURRENT_BINARY_DIR}/${target}_waits.cmake)
    file(CONFIGURE OUTPUT ${waits} CONTENT "foreach(test IN LISTS @target@_TESTS)
  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"@labels@;waits\")
endforeach()
" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${waits})
    set_property(GLOBAL APPEND PROPERTY NIMBREL_WAITING_TESTS ${target})
  endif()
  if(labels STREQUAL "threads")
    set_property(GLOBAL APPEND PROPERTY NIMBREL_THREADED_TESTS ${target})
  endif()
endfunction()

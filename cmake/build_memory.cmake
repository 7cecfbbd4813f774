# A cold build's memory is its compilers': with nothing in the compiler cache,
# a sanitizer build at one job a core held 22 GB on 15 cores and stalled a
# 23.5 GB machine. So every compile runs in a Ninja pool whose depth the
# machine's memory allows; links and generators keep every core.
#
# The pools, by the peak resident memory of a target's heaviest object,
# measured cold with `tools/build_memory.py peaks` (GCC 12). A unity batch's
# peak is set by its heaviest files: batches of eight instead of sixteen left
# the shell's tests at 2.5 GB, for a fifth more CPU.
#                       ci      dev (-g)   release
#   heavy               2.6     3.6        1.9 GB   the shell and its tests, the bridge's tests, record_types
#   medium              1.4     2.2        1.2 GB   the areas and test folders listed below
#   light               1.0     1.5        1.0 GB   every other compile
set(_heavy_compiles test_desktop quorvane_shell test_core_bridge record_types)
set(_medium_compiles
  zelvador_core zv_agent zv_bridge zv_team zv_ui
  test_core_agent test_core_asset3d test_core_assetbank test_core_blender test_core_codec test_core_doctor
  test_core_memory test_core_plan_work test_core_production test_core_team test_core_testlab test_core_ui)
string(TOUPPER "${CMAKE_BUILD_TYPE}" _config)
if(" ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_config}} " MATCHES " -g[0-9a-z]* ")
  set(_peaks_mb 3600 2200 1500)
else()
  set(_peaks_mb 2600 1400 1000)
endif()

# The compilers may hold 60 % of the memory present, less what the fuzz
# build beside them holds (scripts/test.sh: four clang jobs, 1.5 GB).
cmake_host_system_information(RESULT _memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR _default_budget "${_memory_mb} * 60 / 100")
if(QUORVANE_TESTS)
  math(EXPR _default_budget "${_default_budget} - 1500")
endif()
set(QUORVANE_BUILD_MEMORY_MB "" CACHE STRING
    "Memory the compilers may hold at once, in MB (empty: 60 % of this machine's, less the fuzz build's)")
set(_budget ${QUORVANE_BUILD_MEMORY_MB})
if(NOT _budget)
  set(_budget ${_default_budget})
endif()

# A compiler's memory grows until its last moments, so the jobs in flight
# hold less than their peaks together: sampled every half second over cold
# builds of the ci preset on 15 cores, the total reached 70 % of the sum of
# the pools' peaks. So a pool's depth is its share of the budget over seven
# tenths of its peak. The heavy pool has the largest share: the build's last
# minutes are its jobs alone. On 24 GB that is 3 heavy, 3 medium and 5 light
# jobs; cold, with the fuzz build beside, the machine held 11.2 GB at most
# (48 %), and the build took 231 s, where 2 heavy, 3 medium and 6 light
# jobs took 279 s.
set(_shares 43 25 32)
set(_least_depths 1 1 2)
set(_depths)
foreach(_share _peak _least IN ZIP_LISTS _shares _peaks_mb _least_depths)
  math(EXPR _depth "${_budget} * ${_share} * 10 / (100 * 7 * ${_peak})")
  if(_depth LESS _least)
    set(_depth ${_least})
  endif()
  list(APPEND _depths ${_depth})
endforeach()
list(GET _depths 0 _heavy_depth)
list(GET _depths 1 _medium_depth)
list(GET _depths 2 _light_depth)
set_property(GLOBAL PROPERTY JOB_POOLS
             heavy_compile=${_heavy_depth} medium_compile=${_medium_depth} light_compile=${_light_depth})
message(STATUS "Compile jobs at once within ${_budget} MB: ${_heavy_depth} heavy, ${_medium_depth} medium, "
               "${_light_depth} light")

function(_quorvane_targets_in dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _quorvane_targets_in(${_sub} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()
_quorvane_targets_in(${PROJECT_SOURCE_DIR} _all_targets)
foreach(_target IN LISTS _all_targets)
  get_target_property(_type ${_target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY" OR _type STREQUAL "UTILITY")
    continue()
  endif()
  if(_target IN_LIST _heavy_compiles)
    set_property(TARGET ${_target} PROPERTY JOB_POOL_COMPILE heavy_compile)
  elseif(_target IN_LIST _medium_compiles)
    set_property(TARGET ${_target} PROPERTY JOB_POOL_COMPILE medium_compile)
  else()
    set_property(TARGET ${_target} PROPERTY JOB_POOL_COMPILE light_compile)
  endif()
endforeach()

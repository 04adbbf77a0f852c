# The reel's sub-objects: distance, calibration coefficients and datalink tests.
target_sources(murrel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../DBusObjectReelDistance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../DBusObjectReelTs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../DBusObjectReelDatalinkTests.cpp
)
# HAL::Reel's header carries the calibration library's vector type.
target_link_libraries(murrel_core PUBLIC velmora_korrin velmora_tarvik)

velmora_test(murrel_reelsub_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ReelLoopBus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ObjectBus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/TestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ReelDistanceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ReelTsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ReelDatalinkTestsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ReelSubProgramTest.cpp
  LIBS murrel_core velmora_testing)
if(TARGET murrel_reelsub_tests)
  set_target_properties(murrel_reelsub_tests PROPERTIES ENABLE_EXPORTS ON)
  # One test runs the daemon itself.
  if(TARGET murrel)
    add_dependencies(murrel_reelsub_tests murrel)
  endif()
endif()

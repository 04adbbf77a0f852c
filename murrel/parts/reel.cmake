# The reel object and the reel's attributes of the board driver, with the calibration refit.
target_sources(murrel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../HalReel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../DBusObjectReel.cpp
)
target_link_libraries(murrel_core PUBLIC velmora_korrin velmora_tarvik)

velmora_test(murrel_reel_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/HalReelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ReelObjectBus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ObjectBus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/TestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ReelObjectTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ReelProgramTest.cpp
  LIBS murrel_core velmora_testing)
if(TARGET murrel_reel_tests)
  set_target_properties(murrel_reel_tests PROPERTIES ENABLE_EXPORTS ON)
  # One test runs the murrel program itself.
  add_dependencies(murrel_reel_tests murrel)
endif()

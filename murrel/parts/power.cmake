# The power object: battery packs, power levels and permitted actions.
target_sources(murrel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../BatteryPack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../DBusObjectPower.cpp
)

velmora_test(murrel_power_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/DBusObjectPowerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ObjectBus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/TestSupport.cpp
  LIBS murrel_core velmora_testing)
if(TARGET murrel_power_tests)
  set_target_properties(murrel_power_tests PROPERTIES ENABLE_EXPORTS ON)
endif()

# The power object inside the murrel program on the simulated board.
velmora_test(murrel_power_program_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/DBusObjectPowerProgramTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ProgramSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/TestSupport.cpp
  LIBS murrel_core velmora_testing)
if(TARGET murrel_power_program_tests)
  set_target_properties(murrel_power_program_tests PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(murrel_power_program_tests murrel)
endif()

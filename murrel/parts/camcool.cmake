# Camera, virtual keypad and cooling objects of com.velmora.common.Vuzaze1.
target_sources(murrel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../DBusObjectCamera.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../DBusObjectKeypad.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../DBusObjectCooling.cpp
)
# The cooling object reads its settings with the settings client.
target_link_libraries(murrel_core PUBLIC velmora_clients)

velmora_test(murrel_camcool_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/CamCoolTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ObjectBus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/CamCoolProgramTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/CameraKeypadTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/CoolingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/TestSupport.cpp
  LIBS murrel_core velmora_testing)
if(TARGET murrel_camcool_tests)
  target_include_directories(murrel_camcool_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
  set_target_properties(murrel_camcool_tests PROPERTIES ENABLE_EXPORTS ON)
  # Tests run the daemon itself, alone and under the simulator.
  if(TARGET murrel)
    add_dependencies(murrel_camcool_tests murrel)
  endif()
  if(TARGET velmora-sim)
    add_dependencies(murrel_camcool_tests velmora-sim)
  endif()
endif()

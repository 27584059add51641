# The program in a Wayland session: weston's headless compositor with XWayland, in a desktop of its own.
add_executable(tst_wayland tst_wayland.cpp)
target_link_libraries(tst_wayland PRIVATE orvane_test_support)
add_test(NAME tst_wayland COMMAND ${CMAKE_SOURCE_DIR}/tests/rig/rig.sh --layout weston -- $<TARGET_FILE:tst_wayland>)
set_tests_properties(tst_wayland PROPERTIES LABELS rig TIMEOUT 120
    ENVIRONMENT "ORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}")

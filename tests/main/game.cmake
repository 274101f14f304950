# The game's start-up and main loop. Included by this folder's CMakeLists.txt.
# The Display* suites and the end-to-end run drive a window with real key
# events, which go to whichever window has the focus: they run alone.
add_executable(main_loop_tests
    ${CMAKE_CURRENT_LIST_DIR}/main_loop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_test.cpp
)
target_link_libraries(main_loop_tests PRIVATE kartovo_game GTest::gtest_main)
gtest_discover_tests(main_loop_tests TEST_FILTER "-Display*")
gtest_discover_tests(main_loop_tests TEST_FILTER "Display*" PROPERTIES LABELS display RUN_SERIAL TRUE)

# The real binary end to end, driven by real key events.
add_test(NAME main.end_to_end COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/end_to_end.sh $<TARGET_FILE:kartovo>)
set_tests_properties(main.end_to_end PROPERTIES LABELS display RUN_SERIAL TRUE TIMEOUT 60)

# The game's start-up, main loop, frame pacing and window icon, and the game
# context where the loop hands over to the engine. Included by this folder's
# CMakeLists.txt.
add_library(kartovo_game STATIC
    ${CMAKE_CURRENT_LIST_DIR}/game.cpp
    ${CMAKE_CURRENT_LIST_DIR}/game_context.cpp
    ${CMAKE_CURRENT_LIST_DIR}/frame_limiter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/icon.cpp
)
target_link_libraries(kartovo_game PUBLIC kartovo_base kartovo_logic kartovo_input kartovo_window)

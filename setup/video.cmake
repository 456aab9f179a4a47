# The video step: cards, mode setting and the selection dialogue. Plain C++
# over the bios_call, port I/O and FS seams, so the same list builds the
# real16 setup and the host library.
list(APPEND SETUP_VIDEO_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/video_cards.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_adapter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_vesa.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_bios.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_mode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video_menu.cpp)


# Host tests of the video step: its sources against the fake video machine
# (video_fake_machine.cpp), which answers INT 10h, 16h and 1Ah through the
# fake BIOS's routes and models the VGA ports, the BIOS data area and text
# memory.
if(SETUP_VIDEO_SOURCES)
    add_host_objects(setup_video_host ${SETUP_VIDEO_SOURCES})
    target_include_directories(setup_video_host BEFORE PUBLIC ${setup_fakes_dir})
    target_link_libraries(setup_video_host PUBLIC setup_host)

    add_host_test(setup_video_test video_fake_machine.cpp video_cards_test.cpp video_mode_test.cpp)
    target_link_libraries(setup_video_test PRIVATE setup_video_host setup_fake_bios)
endif()

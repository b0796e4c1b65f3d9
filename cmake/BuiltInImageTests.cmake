# Tests of the built-in image step itself: the build-time check of a wrong
# image file or banner, and the configure-time choice of the image for a
# Windows build. Each runs tests/firmware/image_step_test.cmake.
foreach(case IN ITEMS embed_wrong_size embed_wrong_stamp embed_wrong_banner
                      configure_wrong_size configure_windows_refused
                      configure_windows_allowed configure_windows_with_image)
  add_test(NAME firmware.image_step.${case}
           COMMAND ${CMAKE_COMMAND} -DCASE=${case}
                   -DSOURCE_ROOT=${tk930s_image_root}
                   -DVERSION=${TK930S_FIRMWARE_VERSION}
                   -DWORK_DIR=${CMAKE_BINARY_DIR}/image_step_tests/${case}
                   -P ${tk930s_image_root}/tests/firmware/image_step_test.cmake)
  set_tests_properties(firmware.image_step.${case} PROPERTIES TIMEOUT 120)
endforeach()

# The libvips module and the Pillow plugin with the real programs (label `tools`): the
# system's vips, vipsthumbnail and GObject binding, Debian's /usr/bin/python3 with Pillow.
get_filename_component(vips_libdir_name "${VIPS_LIBDIR}" NAME)
add_executable(vips_tools_tests tools/vips_test.cc)
target_link_libraries(vips_tools_tests PRIVATE zirn_test_support GTest::gtest_main)
add_dependencies(vips_tools_tests vips-zirn)
target_compile_definitions(vips_tools_tests PRIVATE
  ZIRN_VIPS_MODULE="$<TARGET_FILE:vips-zirn>"
  ZIRN_VIPS_SYSTEM_MODULES="${VIPS_LIBDIR}/vips-modules-${vips_major_minor}"
  ZIRN_VIPS_VERSION="${vips_major_minor}"
  ZIRN_VIPS_LIBDIR_NAME="${vips_libdir_name}")
if(ZIRN_SANITIZE)
  target_compile_definitions(vips_tools_tests PRIVATE ZIRN_SANITIZED=1 ZIRN_SANITIZER_PRELOAD="LD_PRELOAD=${asan_runtime}:${ubsan_runtime} ASAN_OPTIONS=detect_leaks=0 ")
endif()
gtest_discover_tests(vips_tools_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180 LABELS tools)

# The Pillow plugin from the source tree, the built converter first on PATH (the plugin
# fits and dithers through it), with Debian's own Python, not one of PATH.
foreach(case Opening Saving)
  add_test(NAME Pillow.${case} COMMAND /usr/bin/python3 ${src}/tests/tools/pillow_test.py ${case})
  set_tests_properties(Pillow.${case} PROPERTIES LABELS tools TIMEOUT 180
    ENVIRONMENT "PYTHONPATH=${src}/python;PATH=${PROJECT_BINARY_DIR}:/usr/bin:/bin;ZIRN_SAMPLES=${ZIRN_SAMPLES};PYTHONDONTWRITEBYTECODE=1")
endforeach()

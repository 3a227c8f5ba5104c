# Stand-ins for the vendors' driver libraries. Each is named like the real
# library and placed in a folder of its own under fake_drivers/, which the
# tests put on the driver search path.
set(NARVO_FAKE_DRIVER_DIR ${CMAKE_CURRENT_BINARY_DIR}/fake_drivers)

function(narvo_fake_driver target source folder file_name)
  add_library(${target} SHARED ${CMAKE_CURRENT_LIST_DIR}/fakes/${source})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${file_name} SUFFIX "" NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${NARVO_FAKE_DRIVER_DIR}/${folder}
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden)
  target_link_libraries(${target} PRIVATE Threads::Threads)
  add_dependencies(narvo_tests ${target})
endfunction()

narvo_fake_driver(fake_canlib fake_canlib.cpp kvaser libcanlib.so.1)
narvo_fake_driver(fake_canlib_legacy fake_canlib.cpp kvaser_legacy libcanlib.so)
target_compile_definitions(fake_canlib_legacy PRIVATE FAKE_CANLIB_LEGACY)
narvo_fake_driver(fake_xlapi fake_xlapi.cpp vector libvxlapi64.so)
narvo_fake_driver(fake_xlapi_minimal fake_xlapi.cpp vector_minimal libvxlapi64.so)
target_compile_definitions(fake_xlapi_minimal PRIVATE FAKE_XLAPI_MINIMAL)
narvo_fake_driver(fake_xlapi_legacy fake_xlapi.cpp vector_legacy libvxlapi64.so)
target_compile_definitions(fake_xlapi_legacy PRIVATE FAKE_XLAPI_LEGACY)
narvo_fake_driver(fake_pcanbasic fake_pcanbasic.cpp pcan libpcanbasic.so)
# Libraries that load but export none of the entry points.
narvo_fake_driver(fake_empty_canlib empty_library.c empty libcanlib.so.1)
narvo_fake_driver(fake_empty_xlapi empty_library.c empty libvxlapi64.so)
narvo_fake_driver(fake_empty_pcanbasic empty_library.c empty libpcanbasic.so)

target_compile_definitions(narvo_tests PRIVATE NARVO_FAKE_DRIVER_DIR="${NARVO_FAKE_DRIVER_DIR}")

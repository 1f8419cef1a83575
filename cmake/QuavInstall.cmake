# What `cmake --install build/native --prefix PREFIX` puts where: gearwind
# and gaugehost in PREFIX/bin, so that they are on the PATH of anyone whose
# PATH holds it (~/.local/bin for --prefix ~/.local), and the Linux build of
# the two gauges with their stand-in platform in PREFIX/lib/quav_gear_wind, where
# gearwind looks for the gauge when none lies next to it and where both
# programs and the gauge find the platform library. The Windows build of
# the two gauges, when the win32 preset has made it, goes beside them in
# PREFIX/lib/quav_gear_wind/win32, where gearwind install takes it from.
if(WIN32)
  return()
endif()

set(QUAV_INSTALL_LIBDIR lib/quav_gear_wind)
install(TARGETS gearwind gaugehost RUNTIME DESTINATION bin)
install(TARGETS quav_platform quav_gauge quav_recorder LIBRARY DESTINATION ${QUAV_INSTALL_LIBDIR})
set_target_properties(gearwind gaugehost PROPERTIES
  INSTALL_RPATH "\$ORIGIN/../${QUAV_INSTALL_LIBDIR}")
set_target_properties(quav_gauge quav_recorder PROPERTIES INSTALL_RPATH "\$ORIGIN")

# The win32 preset is a build of its own; its gauges are copied as they are
# when the native build is installed.
install(FILES ${QUAV_WIN32_BUILD_DIR}/QUAV_Gear_Wind.gau ${QUAV_WIN32_BUILD_DIR}/QUAV_Gear_Recorder.gau
        DESTINATION ${QUAV_INSTALL_LIBDIR}/win32 OPTIONAL)
install(CODE "
  if(NOT EXISTS \"${QUAV_WIN32_BUILD_DIR}/QUAV_Gear_Wind.gau\")
    message(STATUS \"No Windows build of the gauges in ${QUAV_WIN32_BUILD_DIR}: gearwind install will \"
                   \"need --gau. Build it first: cmake --preset win32 && cmake --build --preset win32\")
  endif()")

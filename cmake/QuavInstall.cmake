# What `cmake --install build/native --prefix PREFIX` puts where: gearwind
# and gaugehost in PREFIX/bin, so that they are on the PATH of anyone whose
# PATH holds it (~/.local/bin for --prefix ~/.local), and the Linux build of
# the two gauges with their stand-in platform in PREFIX/lib/quav_gear_wind, where
# gearwind looks for the gauge when none lies next to it and where both
# programs and the gauge find the platform library.
if(WIN32)
  return()
endif()

set(QUAV_INSTALL_LIBDIR lib/quav_gear_wind)
install(TARGETS gearwind gaugehost RUNTIME DESTINATION bin)
install(TARGETS quav_platform quav_gauge quav_recorder LIBRARY DESTINATION ${QUAV_INSTALL_LIBDIR})
set_target_properties(gearwind gaugehost PROPERTIES
  INSTALL_RPATH "\$ORIGIN/../${QUAV_INSTALL_LIBDIR}")
set_target_properties(quav_gauge quav_recorder PROPERTIES INSTALL_RPATH "\$ORIGIN")

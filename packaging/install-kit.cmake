# Run by cmake --install after the module kit's files: kelmo-module.pc for
# the prefix being installed to, and the binding's debugging information
# stripped when the install strips (a package's).  Needs KELMO_PACKAGING,
# KELMO_STAGE (a scratch directory), KELMO_VERSION, KELMO_KIT_LIBDIR
# (relative to the prefix) and KELMO_STRIP.
set(prefix "${CMAKE_INSTALL_PREFIX}")
string(MD5 destination "$ENV{DESTDIR}${prefix}")
set(stage ${KELMO_STAGE}/${destination})
configure_file(${KELMO_PACKAGING}/kelmo-module.pc.in ${stage}/kelmo-module.pc @ONLY)
file(INSTALL ${stage}/kelmo-module.pc DESTINATION ${prefix}/${KELMO_KIT_LIBDIR}/pkgconfig)
if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND ${KELMO_STRIP} --strip-debug
                  "$ENV{DESTDIR}${prefix}/${KELMO_KIT_LIBDIR}/libkelmo-module.a"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()

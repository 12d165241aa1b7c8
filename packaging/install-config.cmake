# Run by cmake --install: the files that name installed paths, made for the
# prefix being installed to.  Needs KELMO_PACKAGING (this directory) and
# KELMO_STAGE (a scratch directory).
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(KELMO_SYSCONFDIR /etc)
else()
  set(KELMO_SYSCONFDIR ${prefix}/etc)
endif()
set(KELMO_BINDIR ${prefix}/bin)

# One scratch directory per destination: installs may run side by side.
string(MD5 destination "$ENV{DESTDIR}${prefix}")
set(stage ${KELMO_STAGE}/${destination})
foreach(unit kelmo.service kelmo@.service)
  configure_file(${KELMO_PACKAGING}/${unit}.in ${stage}/${unit} @ONLY)
endforeach()
file(INSTALL ${stage}/kelmo.service ${stage}/kelmo@.service
     ${KELMO_PACKAGING}/kelmo.socket DESTINATION ${prefix}/lib/systemd/system)
file(INSTALL ${KELMO_PACKAGING}/kelmo.default DESTINATION ${KELMO_SYSCONFDIR}/default RENAME kelmo)
file(INSTALL ${KELMO_PACKAGING}/kelmo.logrotate DESTINATION ${KELMO_SYSCONFDIR}/logrotate.d
     RENAME kelmo)

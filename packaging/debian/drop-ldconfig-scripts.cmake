# Run by cpack once the packages are made. CPack's DEB generator gives a
# package whose shared library lies anywhere under /usr/lib a postinst and a
# postrm that run ldconfig, even for a private folder such as /usr/lib/jubilo
# that the loader never searches. They do nothing there, and a package with
# a postrm stays in dpkg's "rc" state after removal, waiting for a purge to
# run it. This packs each .deb again without them, and stops if a script
# does anything else.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    set(file "${tree}/DEBIAN/${script}")
    if(EXISTS "${file}")
      file(READ "${file}" text)
      string(REGEX REPLACE "#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|ldconfig|fi|[ \t\n]" "" rest "${text}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${deb}: the ${script} does more than run ldconfig:\n${text}")
      endif()
      file(REMOVE "${file}")
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()

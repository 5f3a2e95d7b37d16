# Run by CPack on the staged tree of a package, before it is packed. For the
# .deb it moves what `cmake --install` puts in generic places to where Debian
# wants it; other package formats keep the generic layout.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(usr ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})

# Manual pages are compressed; -n keeps the name and time stamp out of the
# archive, so the same sources give the same package.
execute_process(COMMAND gzip -9nf ${usr}/share/man/man1/twinferret.1 RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip of the manual page failed")
endif()

# Debian's zsh reads completions that packages ship from vendor-completions;
# /usr/share/zsh/site-functions is not on its search path.
file(MAKE_DIRECTORY ${usr}/share/zsh/vendor-completions)
file(RENAME ${usr}/share/zsh/site-functions/_twinferret ${usr}/share/zsh/vendor-completions/_twinferret)
file(REMOVE_RECURSE ${usr}/share/zsh/site-functions)

# Every package states its licence in share/doc/PACKAGE/copyright.
file(RENAME ${usr}/share/doc/twinferret/LICENSE ${usr}/share/doc/twinferret/copyright)

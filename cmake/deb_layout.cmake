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

# Debian wants a changelog in every package: one entry for this version (a
# native package's changelog.gz). The date is the build's, or
# SOURCE_DATE_EPOCH when set, so the same sources can give the same package.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${usr}/share/doc/twinferret/changelog
     "twinferret (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
execute_process(COMMAND gzip -9nf ${usr}/share/doc/twinferret/changelog RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip of the changelog failed")
endif()

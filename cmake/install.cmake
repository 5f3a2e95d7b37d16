# What `cmake --install` puts into the prefix, and the packages CPack makes
# from it: a .deb on Linux, a .zip on Windows. Included at the end of the top
# CMakeLists.txt, after the twinferret target exists.

include(GNUInstallDirs)

# The manual page carries the version; the installed page is this copy.
configure_file(${CMAKE_SOURCE_DIR}/doc/twinferret.1.in ${CMAKE_BINARY_DIR}/twinferret.1 @ONLY)

if(WIN32)
  # The zip is flat: the program beside its README and licence.
  install(TARGETS twinferret RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)
else()
  install(TARGETS twinferret RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/twinferret.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/completions/twinferret.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME twinferret)
  install(FILES ${CMAKE_SOURCE_DIR}/completions/_twinferret
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  install(FILES ${CMAKE_SOURCE_DIR}/completions/twinferret.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The option test reads the manual page and the completions from the sources.
if(TARGET cli_test)
  set(source_dir ${CMAKE_SOURCE_DIR})
  if(CMAKE_CROSSCOMPILING AND WIN32)
    # Wine shows the host's file system as drive Z:.
    set(source_dir "Z:${source_dir}")
  endif()
  target_compile_definitions(cli_test PRIVATE TWINFERRET_SOURCE_DIR="${source_dir}")
endif()

set(CPACK_PACKAGE_NAME twinferret)
set(CPACK_PACKAGE_VENDOR "The twinferret developers")
set(CPACK_PACKAGE_CONTACT "The twinferret developers <maintainers@users.noreply.c-seed-e8114b4a.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "find files with identical content, then delete or hard-link the copies")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  # twinferret_<version>_<arch>.deb
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends: the shared libraries the binary really links, at the versions
  # this build used, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The long description under the summary line; CPack indents it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "twinferret searches one directory tree for regular files with identical
content and prints each set of identical files, as text or JSON Lines, the
moment it is confirmed. Files are bucketed by size, then by a sample digest,
and every match is confirmed over the whole content (XXH64 or a byte-by-byte
comparison).

When asked, and after a confirmation, it deletes the redundant copies or
replaces them with hard links to one kept copy, comparing each copy with the
kept file byte by byte again just before it acts.")
  # Debian's own layout inside the package: a compressed manual page, the
  # copyright file, and the zsh completion where Debian's zsh looks for it.
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/deb_layout.cmake)
endif()

include(CPack)

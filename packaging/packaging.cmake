# Installation into a desktop (program, launcher entry, icon theme, AppStream
# metainfo, manual pages) and the Debian package built from it:
# `cmake --build <dir> --target package`. scripts/check-package builds the
# package and runs Debian's own checks on it.
include(GNUInstallDirs)

# The version is the one in project(); the files below take it from there.
# AppStream id of the program: its metainfo file is named after it, and
# software centres know the program by it. It is a domain the project controls,
# reversed; having no domain of its own (its contact address is at .invalid),
# the project takes the form AppStream gives projects hosted on GitHub. The
# launcher entry keeps its name, tesselka.desktop (the metainfo names it as
# what it launches): the window's class and Wayland app id come from the
# program's name, "tesselka", and desktops match windows to entries by it.
set(TESSELKA_APP_ID io.github.tesselka.tesselka)

set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)

# The release history lives in the Debian changelog. Its newest entry must be
# this version, and its date is the release date that the metainfo and the
# manual pages show.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${packaging_dir}/changelog)
file(STRINGS ${packaging_dir}/changelog changelog_heads REGEX "^tesselka \\(")
file(STRINGS ${packaging_dir}/changelog changelog_trailers REGEX "^ -- ")
list(GET changelog_heads 0 newest_head)
list(GET changelog_trailers 0 newest_trailer)
if(NOT newest_head MATCHES "^tesselka \\(([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog: cannot read the newest entry's version from '${newest_head}'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the newest entry is ${CMAKE_MATCH_1} but the project is "
                      "${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION}")
endif()
if(NOT newest_trailer MATCHES "  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: cannot read the newest entry's date from '${newest_trailer}'")
endif()
set(release_day ${CMAKE_MATCH_1})
set(release_year ${CMAKE_MATCH_3})
string(FIND "JanFebMarAprMayJunJulAugSepOctNovDec" ${CMAKE_MATCH_2} month_offset)
math(EXPR month_remainder "${month_offset} % 3")
if(month_offset LESS 0 OR NOT month_remainder EQUAL 0)
  message(FATAL_ERROR "packaging/changelog: '${CMAKE_MATCH_2}' is not a month")
endif()
math(EXPR release_month "${month_offset} / 3 + 1")
foreach(part release_day release_month)
  if(${part} LESS 10)
    string(PREPEND ${part} 0)
  endif()
endforeach()
set(TESSELKA_RELEASE_DATE ${release_year}-${release_month}-${release_day})

configure_file(${packaging_dir}/metainfo.xml.in ${packaging_out}/${TESSELKA_APP_ID}.metainfo.xml @ONLY)

# Debian wants the manual pages and the changelog compressed with gzip -9n (no
# name or time stamp inside, so the same text gives the same bytes).
set(compressed_docs)
# mode: @ONLY to fill in @PROJECT_VERSION@ and the like, or COPYONLY.
function(add_compressed_doc source name mode)
  configure_file(${source} ${packaging_out}/${name} ${mode})
  add_custom_command(
    OUTPUT ${packaging_out}/${name}.gz
    COMMAND gzip -9n --force --keep ${packaging_out}/${name}
    DEPENDS ${packaging_out}/${name}
    VERBATIM)
  set(compressed_docs ${compressed_docs} ${packaging_out}/${name}.gz PARENT_SCOPE)
endfunction()
add_compressed_doc(${packaging_dir}/man/tesselka.1.in man/en/tesselka.1 @ONLY)
add_compressed_doc(${packaging_dir}/man/ja/tesselka.1.in man/ja/tesselka.1 @ONLY)
add_compressed_doc(${packaging_dir}/changelog changelog COPYONLY)
add_custom_target(compressed_docs ALL DEPENDS ${compressed_docs})

install(TARGETS tesselka RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${packaging_dir}/tesselka.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The hicolor tree as it is laid out here: scalable/apps/tesselka.svg and
# NxN/apps/tesselka.png.
install(DIRECTORY ${packaging_dir}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${packaging_out}/${TESSELKA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging_out}/man/en/tesselka.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_out}/man/ja/tesselka.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)
# Named after the package, not the project: /usr/share/doc/tesselka.
install(FILES ${packaging_dir}/copyright ${packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tesselka)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tesselka)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tesselka developers")
set(CPACK_PACKAGE_CONTACT "Tesselka developers <developers@tesselka.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor for small pixel pictures")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)  # MIT
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tesselka_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Maintainer scripts and md5sums readable by all, as dpkg expects.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The summary above becomes its first line; CPack indents these.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Tesselka paints pictures of 16 to 1024 square cells a side, one cell or"
       "one filled rectangle at a time, in a drawing colour over a background"
       "colour of your choice. Pictures are saved to and loaded from the"
       "editor's own JSON data file, exported as BMP, PNG or JPEG images with"
       "one image pixel per cell, or shown in the desktop's image viewer. Its"
       "window and dialogs are in Japanese.")
# The libraries the program links (Qt, simdjson, libjpeg, libpng, libdeflate,
# the C and C++ runtimes) are found by dpkg-shlibdeps from the binary itself. Named by hand
# is what it loads at run time and no library check can see: Qt's own
# Japanese translations, which the program loads whatever the locale, and
# Noto Sans CJK JP, a proportional font with the Japanese glyphs of its labels
# (the program uses it where the desktop's font has fixed-width Latin
# letters).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, fonts-noto-cjk")
# The viewer entry starts the desktop's image viewer through xdg-open; the
# rest of the editor works without it. Qt's Wayland platform lets the editor
# run natively on a Wayland desktop; without it Qt falls back to XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-wayland")

include(CPack)

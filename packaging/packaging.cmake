# Installation into a desktop (program, launcher entry, icon theme) and the
# Debian package built from it: `cmake --build <dir> --target package`.
include(GNUInstallDirs)

install(TARGETS tesselka RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tesselka.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The hicolor tree as it is laid out here: scalable/apps/tesselka.svg and
# NxN/apps/tesselka.png.
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tesselka)
set(CPACK_PACKAGE_VENDOR "Tesselka developers")
set(CPACK_PACKAGE_CONTACT "Tesselka developers <developers@tesselka.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor for small pixel pictures")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tesselka_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above becomes its first line; CPack indents these.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Tesselka paints pictures of 16 to 1024 square cells a side, one cell or"
       "one filled rectangle at a time, in a drawing colour over a background"
       "colour of your choice. Pictures are saved to and loaded from the"
       "editor's own JSON data file, exported as BMP, PNG or JPEG images with"
       "one image pixel per cell, or shown in the desktop's image viewer. Its"
       "window and dialogs are in Japanese.")
# Named by hand: the run-time libraries (Qt, the JSON and JPEG libraries), and what no
# library check would find: Qt's own Japanese translations, which the program
# loads whatever the locale, and a font with the Japanese glyphs of its labels.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libsimdjson14, libjpeg62-turbo, qt6-translations-l10n, fonts-ipafont-gothic | fonts-noto-cjk")

include(CPack)

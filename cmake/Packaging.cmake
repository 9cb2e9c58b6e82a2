# `cpack -G DEB` in a build folder makes the Debian package of what `cmake --install` installs
# (scripts/package does it from the `package` preset). Library dependencies come from the
# programs through dpkg-shlibdeps; the desktop services Wexo talks to are recommended.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wexo)
set(CPACK_PACKAGE_VENDOR "The Wexo developers")
set(CPACK_PACKAGE_CONTACT "${WEXO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 79 characters, as Debian's control files want them.
set(CPACK_PACKAGE_DESCRIPTION
    "Wexo is a screen assistant for X11 desktops. A small floating bar sits at
the bottom right of the screen; a global shortcut or a bar button captures
the whole screen or an area dragged out with the mouse, and a question about
it is asked in a translucent chat window, where the answer streams in.
.
The package also holds wexo-relay, the local account portal and AI relay
on 127.0.0.1 that this build of Wexo talks to; it can forward questions to a
model server of the user's choice.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring | libkf5wallet-bin | keepassxc, xdg-desktop-portal, xdg-utils, fonts-noto-color-emoji")
# The relay's systemd user unit is enabled for every user on the first installation and disabled
# on removal.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/resources/package/postinst;${PROJECT_SOURCE_DIR}/resources/package/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
